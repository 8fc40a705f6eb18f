#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

// 1 to 64 ASCII letters, digits, '-', '_' or '.': nothing a shell that
// reads the network settings would act on, and no line break.
bool isSafeHostName(std::string_view name);

// The network settings with the host name set: NETWORKING=yes and
// HOSTNAME=name first, then every other line of the old settings.
std::string networkSettings(std::string_view old, std::string_view name);

// Writes the host name into "/etc/sysconfig/network" where that file
// exists (and then "/etc/hostname" too, where it also exists), otherwise
// into an existing "/etc/hostname"; creates neither.
Result SetComputerName(const std::string &name);
