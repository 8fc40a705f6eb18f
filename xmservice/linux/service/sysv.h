#pragma once

#include "xmservice/linux/service/service.h"

#include <string>
#include <string_view>

// The init script for the service whose executable is at path.
std::string sysvScript(const ServiceConfig &config, std::string_view path);
