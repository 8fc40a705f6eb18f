#pragma once

#include "common/process.h"

#include <string>

// Every command line of the agent is a fixed literal run by this shell.
inline constexpr const char *kShell = "/bin/bash";

// Runs the command line through the shell with every standard stream on the
// null device, and waits; how it ended is of no interest to any caller.
void runShell(const std::string &commandLine, const char *shell = kShell);

// Runs the command line, handing what it writes to standard output to sink
// as it arrives; false when the shell failed to start or did not exit 0,
// or when the sink stopped the command early.
bool shellOutput(const std::string &commandLine, const OutputSink &sink, const char *shell = kShell);
