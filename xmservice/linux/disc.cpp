#include "xmservice/linux/disc.h"

#include "common/descriptor.h"
#include "common/shell.h"
#include "common/sys.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>

DriveStatus classifyDrive(const ResultOf<int> &answer)
{
    // No such device: reading it cannot answer anything else.
    if (answer.kind() == Result::Kind::Missing)
        return DriveStatus::Absent;
    if (!answer.ok())
        return DriveStatus::Unknown;
    if (answer.value() == CDS_TRAY_OPEN || answer.value() == CDS_NO_DISC)
        return DriveStatus::Empty;
    return DriveStatus::Loaded;
}

namespace {

Result askFailed(const char *device, int err)
{
    std::string text = std::string("ask ") + device + ": " + sys::reason(err);
    return err == ENOENT ? Result::missing(text) : Result::failure(text);
}

}  // namespace

ResultOf<int> askDrive(const char *device)
{
    // Only a device can be asked. Opening anything else has effects of its
    // own: a FIFO's writer would take this open for its reader and lose
    // its bytes when it closes.
    struct stat file = {};
    int err = sys::stat(device, &file);
    if (err != 0)
        return askFailed(device, err);
    if (!S_ISCHR(file.st_mode) && !S_ISBLK(file.st_mode))
        return askFailed(device, ENOTTY);
    // O_NONBLOCK keeps the driver from closing an open tray, which a plain
    // open for reading does and which would pull an ejected disc back in.
    Descriptor drive;
    err = sys::open(device, O_RDONLY | O_NONBLOCK, 0, &drive);
    if (err != 0)
        return askFailed(device, err);
    int status = 0;
    err = sys::ioctl(drive.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT, &status);
    if (err != 0)
        return askFailed(device, err);
    return status;
}

bool probeDisc(DriveStatus status, const DiscReader &read)
{
    if (status == DriveStatus::Empty || status == DriveStatus::Absent)
        return false;
    MarkerScanner scanner;
    size_t total = 0;
    OutputSink sink = [&scanner, &total](std::string_view piece) {
        total += piece.size();
        if (total >= kDiscSizeLimit)
            return false;
        scanner.feed(piece);
        return true;
    };
    return read(sink) && scanner.found();
}

DriveSight sightOf(const ResultOf<int> &answer)
{
    if (answer.kind() == Result::Kind::Missing)
        return DriveSight::Absent;
    if (!answer.ok() || answer.value() == CDS_NO_INFO)
        return DriveSight::NoDrive;
    // A disc that is not ready yet fails a read: it comes once it is.
    return answer.value() == CDS_DISC_OK ? DriveSight::Disc : DriveSight::NoDisc;
}

bool discCame(DriveSight before, DriveSight now)
{
    if (before == DriveSight::Absent)
        return now != DriveSight::Absent;
    return before == DriveSight::NoDisc && now == DriveSight::Disc;
}

DriveSight cdromSight()
{
    return sightOf(askDrive("/dev/cdrom"));
}

CdromLook lookAtCdrom()
{
    ResultOf<int> answer = askDrive("/dev/cdrom");
    DiscReader cat = [](const OutputSink &sink) { return shellOutput("cat /dev/cdrom", sink); };
    return {sightOf(answer), probeDisc(classifyDrive(answer), cat)};
}

bool ReadCdromString()
{
    return lookAtCdrom().provisioning;
}
