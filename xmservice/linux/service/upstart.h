#pragma once

#include "xmservice/linux/service/service.h"

#include <string>
#include <string_view>

// Does this "initctl --version" output come from Upstart?
bool isUpstartVersionText(std::string_view output);

// "kill signal INT" is written for every Upstart newer than 0.6.5, and
// where the version cannot be read.
bool upstartTakesKillSignal(bool queried, std::string_view output);

// The job file for the service whose executable is at path.
std::string upstartJob(const ServiceConfig &config, std::string_view path, bool killSignal);
