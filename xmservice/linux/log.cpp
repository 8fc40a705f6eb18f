/*
 * Builds each log line from the local time and the message, then hands the whole line to standard
 * error; the two-operand form joins its text and then goes through the one-operand form.
 */
#include "xmservice/linux/log.h"

#include "common/sys.h"

#include <cstdio>
#include <new>

std::string formatLogLine(const struct tm &local, std::string_view message)
{
    char stamp[64];
    (void)std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::string line(stamp);
    line.append(message);
    line.push_back('\n');
    return line;
}

void logLine(std::string_view message)
{
    time_t now = time(nullptr);
    struct tm local = {};
    // Unlike localtime, localtime_r fills the caller's struct and shares no static buffer, so both
    // tasks may log at once.
    localtime_r(&now, &local);
    // A line that cannot be built, like one that cannot be written, is lost.
    try {
        std::string line = formatLogLine(local, message);
        (void)sys::write(2, line.data(), line.size());
    } catch (const std::bad_alloc &) {
    }
}

void logLine(std::string_view message, bool answer)
{
    std::string joined(message);
    joined.append(answer ? " true" : " false");
    logLine(joined);
}
