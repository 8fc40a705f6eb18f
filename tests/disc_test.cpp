#include "xmservice/linux/disc.h"

#include "common/shell.h"

#include <gtest/gtest.h>
#include <linux/cdrom.h>

#include <cerrno>
#include <random>
#include <string>

namespace {

struct MarkerCase {
    const char *name;
    std::string bytes;
    bool expected;
};

const MarkerCase kMarkerCases[] = {
    {"script marker", "..vantrel-init..", true},
    {"name marker", "..ximora..", true},
    {"script marker split by line feeds", "vantrel-\n\ninit", true},
    {"name marker split by a line feed", "xim\nora", true},
    {"spaces removed", "x i m o r a", true},
    {"space in place of the hyphen", "vantrel init", false},
    {"space in place of the hyphen, name marker too", "vantrel init ximora", true},
    {"capitalised", "Ximora VANTREL-INIT", false},
    {"carriage return kept", "xim\rora", false},
    {"tab kept", "xim\tora", false},
    {"NUL kept", std::string("xim\0ora", 7), false},
    {"empty", "", false},
    {"near misses", "ximor vantrel-ini", false},
};

bool scanInPieces(const std::string &bytes, size_t piece)
{
    MarkerScanner scanner;
    for (size_t at = 0; at < bytes.size(); at += piece)
        scanner.feed(std::string_view(bytes).substr(at, piece));
    return scanner.found();
}

TEST(MarkerScanner, FindsMarkersAcrossEveryPieceBoundary)
{
    for (const MarkerCase &c : kMarkerCases) {
        for (size_t piece = 1; piece <= c.bytes.size() + 1; piece++)
            EXPECT_EQ(scanInPieces(c.bytes, piece), c.expected) << c.name << ", pieces of " << piece;
    }
}

TEST(MarkerScanner, MarkerSplitByManyStrippedBytesAcrossPieces)
{
    // The stripped bytes pile up between the halves; what must be carried
    // over is cleaned bytes, not raw ones.
    std::string bytes = "vantrel" + std::string(5000, '\n') + std::string(3000, ' ') + "-init";
    std::mt19937 random(7);
    for (int round = 0; round < 50; round++) {
        MarkerScanner scanner;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t piece = 1 + random() % 700;
            scanner.feed(std::string_view(bytes).substr(at, piece));
            at += piece;
        }
        EXPECT_TRUE(scanner.found());
    }
}

// A reader that hands over size bytes with the marker at the very end.
DiscReader discOf(size_t size, const std::string &marker, bool readOk = true)
{
    return [=](const OutputSink &sink) {
        std::string block(64 * 1024, 'a');
        size_t left = size;
        while (left > 0) {
            std::string piece = block.substr(0, std::min(left, block.size()));
            if (left == piece.size())
                piece.replace(piece.size() - marker.size(), marker.size(), marker);
            left -= piece.size();
            if (!sink(piece))
                return false;
        }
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
    EXPECT_FALSE(probeDisc(DriveStatus::Empty, reader));
    EXPECT_FALSE(read);
    EXPECT_TRUE(probeDisc(DriveStatus::Loaded, reader));
    EXPECT_TRUE(probeDisc(DriveStatus::Unknown, reader));
}

TEST(ProbeDisc, EndsAnEndlessReaderAtTheLimit)
{
    DiscReader endless = [](const OutputSink &sink) { return shellOutput("yes ximora", sink); };
    EXPECT_FALSE(probeDisc(DriveStatus::Unknown, endless));
}

TEST(ClassifyDrive, TrayOpenOrNoDiscMeansEmpty)
{
    struct Case {
        DriveAnswer answer;
        DriveStatus expected;
    } cases[] = {
        {{ENOENT, 0}, DriveStatus::Unknown},
        {{ENOTTY, 0}, DriveStatus::Unknown},
        {{EACCES, 0}, DriveStatus::Unknown},
        {{0, CDS_TRAY_OPEN}, DriveStatus::Empty},
        {{0, CDS_NO_DISC}, DriveStatus::Empty},
        {{0, CDS_DISC_OK}, DriveStatus::Loaded},
        {{0, CDS_NO_INFO}, DriveStatus::Loaded},
        {{0, CDS_DRIVE_NOT_READY}, DriveStatus::Loaded},
    };
    for (const Case &c : cases)
        EXPECT_EQ(classifyDrive(c.answer), c.expected) << c.answer.err << "/" << c.answer.status;
}

TEST(AskDrive, FilesThatAreNoDriveCannotAnswer)
{
    EXPECT_EQ(classifyDrive(askDrive("/nonexistent/cdrom")), DriveStatus::Unknown);
    EXPECT_EQ(askDrive("/nonexistent/cdrom").err, ENOENT);
    EXPECT_EQ(askDrive("/proc/self/status").err, ENOTTY);
}

}  // namespace
