#pragma once

#include "xmservice/linux/markers.h"

#include "common/process.h"
#include "common/result.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A disc this long or longer is never a provisioning disc.
inline constexpr size_t kDiscSizeLimit = 10485760;

// What the drive says of its tray, asked without waiting for a medium;
// Absent where there is no drive at all.
enum class DriveStatus { Unknown, Absent, Empty, Loaded };

// The kernel's answer to the drive-status query, or what kept the query
// from being asked or answered: of the kind Missing where there is no such
// device.
DriveStatus classifyDrive(const ResultOf<int> &answer);
// Asks a character or block device (links followed); anything else is
// not opened and fails as a device without the query does (ENOTTY).
ResultOf<int> askDrive(const char *device);

// Reads the raw disc, handing it to the sink; false when the read failed.
using DiscReader = std::function<bool(const OutputSink &sink)>;

bool probeDisc(DriveStatus status, const DiscReader &read);

// What a look at the drive shows the pause between cycles: nothing at the
// path; nothing to watch (a file, an image, a device without the query or
// one that tells nothing); a drive without a disc ready to read (none, an
// open tray, a disc still spinning up); or a drive with one.
enum class DriveSight { Absent, NoDrive, NoDisc, Disc };

DriveSight sightOf(const ResultOf<int> &answer);
// Whether a disc has newly come from one look to the next: the path
// appeared, or a drive that had no disc ready now has one.
bool discCame(DriveSight before, DriveSight now);

// What one look at "/dev/cdrom" shows, asked as a cycle asks it.
DriveSight cdromSight();

// What a cycle's probe of "/dev/cdrom" found.
struct CdromLook {
    DriveSight sight;   // what the drive said before it was read
    bool provisioning;  // it holds a provisioning disc
};
CdromLook lookAtCdrom();

// Does "/dev/cdrom" hold a provisioning disc?
bool ReadCdromString();
