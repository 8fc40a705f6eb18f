#include "xmservice/linux/service/upstart.h"

#include "xmservice/linux/identity.h"

#include "hostile_paths.h"
#include "machine_root.h"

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

// The job that "install" writes for a hostile path, its two script blocks
// run as Upstart runs them: the pre-start test looks at exactly that file,
// and the main script becomes exactly that executable.
TEST(UpstartJob, HostilePathUnderDashAndBash)
{
    for (const HostilePath &hostile : kHostilePaths) {
        MachineRoot root;
        placeAgent(root, hostile.path);
        MachineRoot::Run run = root.run(
            std::string("mkdir -p /etc/init; : > /sbin/upstart-udev-bridge\n") + kFindAgent +
            "\"$exe\" install 2>/dev/null\n"
            "job=/etc/init/xmService.conf\n"
            "{ echo 'stop() { echo stop-called; }'; sed -n '/^pre-start script$/,/^end script$/p' $job | sed '1d;$d'; }"
            " > /tmp/pre-start.sh\n"
            "sed -n '/^script$/,/^end script$/p' $job | sed '1d;$d' > /tmp/main.sh\n"
            "for sh in dash bash; do\n"
            "  $sh /tmp/pre-start.sh; chmod -x \"$exe\"; $sh /tmp/pre-start.sh; chmod +x \"$exe\"\n"
            "  $sh /tmp/main.sh 2>/tmp/agent.log & pid=$!\n"
            "  " +
            awaitSignalWait("$pid") + "  " + runsExecutable("$pid", "\"$exe\"") + " && echo same-executable\n" +
            stopAgent("$pid") +
            "done\n"
            "ls /root\n");
        EXPECT_EQ(run.out, "stop-called\nsame-executable\nstatus=0\nstop-called\nsame-executable\nstatus=0\n")
            << hostile.name;
    }
}

}  // namespace
