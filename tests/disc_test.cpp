/*
 * Checks how the agent decides a disc is there and worth reading. classifyDrive and sightOf turn
 * the answer to a drive-status query into a state, and discCame compares two such sightings taken
 * between cycles. probeDisc reads through a DiscReader that pushes pieces into a sink. The readers
 * here make content that ends in the marker "ximora". They show that such a disc is accepted when
 * it is below kDiscSizeLimit bytes and its read succeeds, and only when the drive may hold a disc.
 */
#include "xmservice/linux/disc.h"

#include "common/shell.h"

#include <gtest/gtest.h>
#include <linux/cdrom.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// A reader that hands over size bytes with the marker at the very end.
DiscReader discOf(size_t size, const std::string &marker, bool readOk = true)
{
    return [=](const OutputSink &sink) {
        const size_t kBlock = 64 * 1024;
        // With the 6-byte marker and a size of 65539, markerAt is 65533. The first 64 KiB piece
        // gets "xim" in its last three bytes and the 3-byte second piece gets "ora". A size below
        // the marker's length keeps only the marker's first size bytes.
        size_t markerAt = size - std::min(size, marker.size());
        for (size_t at = 0; at < size; at += kBlock) {
            std::string piece(std::min(kBlock, size - at), 'a');
            // The marker may begin in the piece before the last.
            for (size_t i = std::max(at, markerAt); i < at + piece.size(); i++)
                piece[i - at] = marker[i - markerAt];
            // The sink returning false is how probeDisc stops the reading, and the reader must
            // then stop too.
            if (!sink(piece))
                return false;
        }
        // Fails after every byte was delivered, so a marker already seen does not save a failed
        // read.
        return readOk;
    };
}

TEST(ProbeDisc, SizeLimitAndReadFailure)
{
    struct Case {
        const char *name;
        size_t size;
        bool readOk;
        bool expected;
    } cases[] = {
        {"largest examined size", kDiscSizeLimit - 1, true, true},
        {"at the limit", kDiscSizeLimit, true, false},
        {"past the limit", kDiscSizeLimit + 1, true, false},
        {"small disc", 100, true, true},
        {"read failed after the marker", 100, false, false},
        {"marker across the last two pieces", 64 * 1024 + 3, true, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(probeDisc(DriveStatus::Unknown, discOf(c.size, "ximora", c.readOk)), c.expected) << c.name;
}

TEST(ProbeDisc, EmptyDriveIsNotRead)
{
    bool read = false;
    DiscReader reader = [&read](const OutputSink &sink) {
        read = true;
        return sink("ximora");
    };
    // Empty and Absent are refused before the reader runs. Loaded and Unknown are read, and here
    // the whole disc is the marker.
    EXPECT_FALSE(probeDisc(DriveStatus::Empty, reader));
    EXPECT_FALSE(probeDisc(DriveStatus::Absent, reader));
    EXPECT_FALSE(read);
    EXPECT_TRUE(probeDisc(DriveStatus::Loaded, reader));
    EXPECT_TRUE(probeDisc(DriveStatus::Unknown, reader));
}

TEST(ProbeDisc, EndsAnEndlessReaderAtTheLimit)
{
    // The output of yes never ends on its own, so this test returns only if probeDisc's sink
    // refuses input at the limit. Reading cut off at the limit counts as no disc.
    DiscReader endless = [](const OutputSink &sink) { return shellOutput("yes ximora", sink); };
    EXPECT_FALSE(probeDisc(DriveStatus::Unknown, endless));
}

TEST(ClassifyDrive, TrayOpenOrNoDiscMeansEmpty)
{
    struct Case {
        ResultOf<int> answer;
        DriveStatus expected;
    } cases[] = {
        {Result::missing("no such device"), DriveStatus::Absent},
        {Result::failure("no drive-status query"), DriveStatus::Unknown},
        {CDS_TRAY_OPEN, DriveStatus::Empty},
        {CDS_NO_DISC, DriveStatus::Empty},
        {CDS_DISC_OK, DriveStatus::Loaded},
        {CDS_NO_INFO, DriveStatus::Loaded},
        {CDS_DRIVE_NOT_READY, DriveStatus::Loaded},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyDrive(c.answer), c.expected) << c.answer.error() << "/" << c.answer.value();
}

// Between cycles only a disc ready to read counts as come: one still
// spinning up fails a read, and a device that tells nothing is not watched.
TEST(DriveSight, OnlyADiscReadyToReadIsADisc)
{
    // sightOf splits the same answers differently from classifyDrive. No information becomes
    // NoDrive and a drive not yet ready becomes NoDisc, so that only CDS_DISC_OK counts as a disc.
    struct Case {
        ResultOf<int> answer;
        DriveSight expected;
    } cases[] = {
        {Result::missing("no such device"), DriveSight::Absent},
        {Result::failure("no drive-status query"), DriveSight::NoDrive},
        {Result::failure("permission denied"), DriveSight::NoDrive},
        {Result::failure("no such call"), DriveSight::NoDrive},
        {CDS_NO_INFO, DriveSight::NoDrive},
        {CDS_TRAY_OPEN, DriveSight::NoDisc},
        {CDS_NO_DISC, DriveSight::NoDisc},
        {CDS_DRIVE_NOT_READY, DriveSight::NoDisc},
        {CDS_DISC_OK, DriveSight::Disc},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sightOf(c.answer), c.expected) << c.answer.error() << "/" << c.answer.value();
}

// A disc has come when the path appears, whatever it is, or when a drive
// without a disc has one; a disc that stays, goes, or a drive that stays
// empty is no news.
TEST(DriveSight, ADiscComesWhenThePathAppearsOrTheDriveGetsOne)
{
    using S = DriveSight;
    struct Case {
        S before;
        S now;
        bool came;
    } cases[] = {
        {S::Absent, S::Absent, false}, {S::Absent, S::NoDrive, true},  {S::Absent, S::NoDisc, true},
        {S::Absent, S::Disc, true},    {S::NoDisc, S::Disc, true},     {S::NoDisc, S::NoDisc, false},
        {S::NoDisc, S::Absent, false}, {S::NoDisc, S::NoDrive, false}, {S::Disc, S::Disc, false},
        {S::Disc, S::NoDisc, false},   {S::Disc, S::Absent, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(discCame(c.before, c.now), c.came) << static_cast<int>(c.before) << " -> " << static_cast<int>(c.now);
}

TEST(AskDrive, FilesThatAreNoDriveCannotAnswer)
{
    EXPECT_EQ(classifyDrive(askDrive("/nonexistent/cdrom")), DriveStatus::Absent);
    // The error reads "ask", the path, and the system error text. No such file is a missing result
    // and so Absent, while a file that refuses the ioctl is a failure and so Unknown.
    EXPECT_EQ(askDrive("/nonexistent/cdrom").error(), "ask /nonexistent/cdrom: No such file or directory");
    EXPECT_EQ(askDrive("/proc/self/status").error(), "ask /proc/self/status: Inappropriate ioctl for device");
    EXPECT_EQ(classifyDrive(askDrive("/proc/self/status")), DriveStatus::Unknown);
}

}  // namespace
