#pragma once

#include "xmservice/linux/disc.h"

inline constexpr unsigned kCyclePause = 5000;  // milliseconds after each cycle's work

// What a cycle found, for the pause after it.
struct CycleFound {
    // A provisioning disc: mounted, its script run, or none on it.
    bool disc = false;
    // What the drive said when the cycle asked it.
    DriveSight drive = DriveSight::NoDrive;
};

// One cycle of the provisioning loop: make the mount point, and when a
// provisioning disc is in the drive, mount it and run its init script.
CycleFound provisionOnce();
