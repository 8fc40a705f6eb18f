#include "xmservice/linux/disc.h"

#include "common/shell.h"
#include "common/sys.h"

#include <fcntl.h>
#include <linux/cdrom.h>

#include <climits>
#include <cstring>

namespace {

constexpr std::string_view kScriptMarker = "vantrel-init";
constexpr std::string_view kNameMarker = "ximora";
// Enough cleaned bytes to finish the longer marker in the next piece.
constexpr size_t kCarry = kScriptMarker.size() - 1;

bool contains(const char *data, size_t size, std::string_view marker)
{
    return memmem(data, size, marker.data(), marker.size()) != nullptr;
}

}  // namespace

void MarkerScanner::feed(std::string_view bytes)
{
    if (found_ || bytes.empty())
        return;
    size_t kept = work_.size();
    work_.resize(kept + bytes.size());
    char *out = work_.data();
    size_t n = kept;
    for (char c : bytes) {
        out[n] = c;
        n += static_cast<size_t>((c != '\n') & (c != ' '));
    }
    found_ = contains(out, n, kScriptMarker) || contains(out, n, kNameMarker);
    size_t tail = n < kCarry ? n : kCarry;
    std::memmove(out, out + n - tail, tail);
    work_.resize(tail);
}

DriveStatus classifyDrive(DriveAnswer answer)
{
    if (answer.err != 0)
        return DriveStatus::Unknown;
    if (answer.status == CDS_TRAY_OPEN || answer.status == CDS_NO_DISC)
        return DriveStatus::Empty;
    return DriveStatus::Loaded;
}

DriveAnswer askDrive(const char *device)
{
    // O_NONBLOCK keeps the driver from closing an open tray, which a plain
    // open for reading does and which would pull an ejected disc back in.
    int fd = -1;
    int err = sys::open(device, O_RDONLY | O_NONBLOCK, 0, &fd);
    if (err != 0)
        return {err, 0};
    int status = 0;
    err = sys::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT, &status);
    sys::close(fd);
    return {err, status};
}

bool probeDisc(DriveStatus status, const DiscReader &read)
{
    if (status == DriveStatus::Empty)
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

bool ReadCdromString()
{
    DiscReader cat = [](const OutputSink &sink) { return shellOutput("cat /dev/cdrom", sink); };
    return probeDisc(classifyDrive(askDrive("/dev/cdrom")), cat);
}
