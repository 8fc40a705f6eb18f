/*
 * Checks the agent's log line format: formatLogLine renders a broken-down time and message as
 * "YYYY/MM/DD HH:MM:SS message\n", and logLine writes a whole line to standard error, which the
 * test catches through a pipe.
 */
#include "xmservice/linux/log.h"

#include "machine_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Log, LineFormat)
{
    struct tm local = {};
    // tm_year counts from 1900 and tm_mon from zero, so 126 and 0 must come out as "2026" and
    // "01".
    local.tm_year = 2026 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 3;
    local.tm_min = 4;
    local.tm_sec = 5;
    EXPECT_EQ(formatLogLine(local, "Start xmService"), "2026/01/02 03:04:05 Start xmService\n");
    local.tm_hour = 23;
    local.tm_mon = 11;
    local.tm_mday = 31;
    // An empty message still keeps the space after the time stamp.
    EXPECT_EQ(formatLogLine(local, ""), "2026/12/31 23:04:05 \n");
}

TEST(Log, WritesOneLineToStandardError)
{
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    int saved = dup(2);
    // Standard error goes to the pipe only while the two lines are logged; closing the write end
    // before read lets read return what the pipe holds.
    dup2(pipes[1], 2);
    logLine("testing:", true);
    logLine("testing:", false);
    dup2(saved, 2);
    close(saved);
    close(pipes[1]);
    char buffer[256];
    ssize_t n = read(pipes[0], buffer, sizeof buffer);
    close(pipes[0]);
    ASSERT_GT(n, 0);
    std::string text(buffer, static_cast<size_t>(n));
    // Each line is a 20-byte stamp plus "testing: true\n" (14) or "testing: false\n" (15): 69
    // bytes in all.
    ASSERT_EQ(text.size(), 2 * 20 + 14 + 15) << text;
    EXPECT_TRUE(isTimeStamp(text)) << text;
    EXPECT_EQ(text.substr(20, 14), "testing: true\n");
    EXPECT_TRUE(isTimeStamp(text.substr(34))) << text;
    EXPECT_EQ(text.substr(54), "testing: false\n");
}

}  // namespace
