#pragma once

#include "xmservice/linux/service/service.h"

#include <string>
#include <string_view>

// The unit file for the service whose executable is at path. "install"
// refuses a path that a unit cannot carry (a quote, a backslash, text that
// is not UTF-8, a trailing space); this writes any path as it stands.
std::string systemdUnit(const ServiceConfig &config, std::string_view path);
