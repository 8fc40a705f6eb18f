#pragma once

inline constexpr unsigned kCyclePause = 5;  // seconds after each cycle's work

// One cycle of the provisioning loop: make the mount point, and when a
// provisioning disc is in the drive, mount it and run its init script.
void provisionOnce();
