#pragma once

#include "xmservice/linux/service/service.h"

#include <string>
#include <string_view>

// The unit file for the service whose executable is at path.
std::string systemdUnit(const ServiceConfig &config, std::string_view path);
