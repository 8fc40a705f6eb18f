#pragma once

#include <ctime>
#include <string>
#include <string_view>

// "YYYY/MM/DD HH:MM:SS message\n" for the given local time.
std::string formatLogLine(const struct tm &local, std::string_view message);

// Writes one line to standard error in a single write, so that lines of
// the two tasks never interleave.
void logLine(std::string_view message);
// Two operands joined by one space; the truth value as "true" or "false".
void logLine(std::string_view message, bool answer);
