#include "xmservice/linux/service/upstart.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string expectedJob(bool killSignal, const std::string &word)
{
    return std::string("# Ximora guest agent: runs the provisioning disc's init script\n\n"
                       "description    \"Ximora Service\"\n\n") +
           (killSignal ? "kill signal INT\n\n" : "") +
           "start on filesystem or runlevel [2345]\n"
           "stop on runlevel [!2345]\n\n"
           "respawn\n"
           "respawn limit 10 5\n"
           "umask 022\n\n"
           "console none\n\n"
           "pre-start script\n"
           "    if [ ! -x " +
           word +
           " ]; then\n"
           "        stop ; exit 0\n"
           "    fi\n"
           "end script\n\n"
           "script\n"
           "    if [ -f /etc/sysconfig/xmService ]; then\n"
           "        set -a\n"
           "        . /etc/sysconfig/xmService\n"
           "        set +a\n"
           "    fi\n\n"
           "    exec " +
           word +
           "\n"
           "end script\n";
}

TEST(UpstartJob, WholeText)
{
    EXPECT_EQ(upstartJob(kServiceConfig, "/usr/sbin/xmService", true), expectedJob(true, "'/usr/sbin/xmService'"));
    EXPECT_EQ(upstartJob(kServiceConfig, "/opt/it's mine/xmService", false),
              expectedJob(false, "'/opt/it'\\''s mine/xmService'"));
}

TEST(UpstartJob, KillSignalRule)
{
    struct Case {
        bool queried;
        const char *output;
        bool killSignal;
    } cases[] = {
        {true, "initctl (upstart 1.12.1)\nCopyright (C) 2006-2014 Canonical Ltd.\n", true},
        {true, "initctl (upstart 0.6.6)\n", true},
        {true, "initctl (upstart 0.7.0)\n", true},
        {true, "initctl (upstart 0.6.5)\n", false},
        {true, "initctl (upstart 0.6.4)\n", false},
        {true, "initctl (upstart 0.5.9)\n", false},
        {true, "initctl (upstart 0.3.11)\n", false},
        {true, "initctl (upstart 0.6.x)\n", true},
        {true, "initctl (upstart 0.6)\n", true},
        {true, "initctl (upstart)\n", true},
        {true, "something else 0.1.0\n", true},
        {false, "initctl (upstart 0.6.5)\n", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(upstartTakesKillSignal(c.queried, c.output), c.killSignal) << c.output;
}

}  // namespace
