#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// A disc script that leaves traces: what it inherited, and one line per
// run, added last. Each trace is put in place whole, so that one read while
// a later run is being cut short by the end of the test is complete.
const char *const kScript = "grep '^SigIgn' /proc/$$/status > /root/signals.new; mv /root/signals.new /root/signals\n"
                            // Listed from this shell itself: a pipe or a subshell would add its own.
                            "set -- /proc/$$/fd/*; for fd; do readlink $fd; done > /root/fds.raw\n"
                            "sort -u /root/fds.raw > /root/fds.new; mv /root/fds.new /root/fds\n"
                            "date +%s >> /root/runs\n";

// Waits (at most limit tenths of a second) until the script has run n times.
std::string awaitRuns(int n, int limit)
{
    return await("[ \"$(wc -l < /root/runs 2>/dev/null)\" -ge " + std::to_string(n) + " ]", limit);
}

// The signals that a SigIgn line of /proc/PID/status shows ignored, less
// those that qemu-user keeps from its program, which inherited ones stay
// ignored in: SIGABRT, which it moves to a real-time signal, and 32 and 33,
// its C library's own.
unsigned long long ignoredSignals(const std::string &line)
{
    const std::string prefix = "SigIgn:\t";
    if (line.compare(0, prefix.size(), prefix) != 0)
        return ~0ull;
    unsigned long long ignored = std::stoull(line.substr(prefix.size()), nullptr, 16);
    auto bit = [](int sig) { return 1ull << (sig - 1); };
    return agentIsEmulated() ? ignored & ~(bit(6) | bit(32) | bit(33)) : ignored;
}

TEST(ServiceRun, RunsTheDiscScriptEveryCycle)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", kScript}});
    // A leftover copy that is a link: copying over it would write through it.
    root.write("/root/elsewhere", "keep\n");
    root.run("ln -s /root/elsewhere /root/vantrel-init.sh");
    // Each wait ends when the runs are complete, whatever the machine's speed.
    MachineRoot::Run run =
        root.run(std::string(kStartService) + awaitRuns(1, 600) + "wc -l < /root/runs\n" + awaitRuns(2, 600) +
                 "wc -l < /root/runs\n" + "grep -c ' /mnt/cdrom ' /proc/mounts\n" + kStopService);
    EXPECT_EQ(run.out, "1\n2\n1\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
    EXPECT_EQ(root.read("/root/vantrel-init.sh"), kScript);
    EXPECT_EQ(root.read("/root/elsewhere"), "keep\n");
    // Only the dispositions: under load, bash 5.2 itself sometimes execs the
    // last command of "cp ... && sh ..." with every signal blocked. What the
    // agent hands its own child is checked in Shell.ChildStartsClean.
    EXPECT_EQ(ignoredSignals(root.read("/root/signals")), 0u) << root.read("/root/signals");
    // The shell keeps copies of its streams, the script and the list open;
    // anything else would have leaked from the agent.
    EXPECT_EQ(root.read("/root/fds"), "/dev/null\n/root/fds.raw\n/root/vantrel-init.sh\n");
}

TEST(ServiceRun, DiscWithoutScriptIsMountedAndNothingRuns)
{
    MachineRoot root;
    root.insertExt2Disc({{"readme", "no script here\n"}}, "ximora");
    MachineRoot::Run run =
        root.run(std::string(kStartService) + await("grep -q ' /mnt/cdrom ' /proc/mounts", 300, "the disc's mount") +
                 "ls /mnt/cdrom\n" + kStopService);
    EXPECT_EQ(run.out, "lost+found\nreadme\nstatus=0\n");
    EXPECT_FALSE(root.exists("/root/vantrel-init.sh"));
}

TEST(ServiceRun, WithoutDiscOnlyMakesTheMountPoint)
{
    MachineRoot root;
    root.run("rmdir /mnt");
    MachineRoot::Run run = root.run(std::string(kStartService) + await("[ -d /mnt/cdrom ]", 150) + kStopService);
    EXPECT_EQ(run.out, "status=0\n");
    EXPECT_TRUE(root.exists("/mnt/cdrom"));
    EXPECT_FALSE(root.exists("/var/log/stand-ins.log"));
    EXPECT_FALSE(root.exists("/root/vantrel-init.sh"));
}

TEST(ServiceRun, MntAsARegularFileIsLeftAlone)
{
    MachineRoot root;
    root.run("rmdir /mnt && echo plain > /mnt");
    root.insertExt2Disc({{"vantrel-init.sh", kScript}});
    root.recordCat();
    // A second cycle shows that the first one survived.
    MachineRoot::Run run = root.run(std::string(kStartService) + awaitDiscReads("2", 300) + "echo reads=" + kDiscReads +
                                    "\n" + kStopService);
    EXPECT_EQ(run.out, "reads=2\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
    EXPECT_EQ(root.read("/mnt"), "plain\n");
    EXPECT_FALSE(root.exists("/root/runs"));
}

// Each cycle reads the drive once, and the next starts a whole pause after
// the last one's work: a lower bound that a sound agent always keeps.
TEST(ServiceRun, PausesBetweenCycles)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    root.write("/opt/stand-ins/cat",
               "#!/bin/sh\n[ \"$*\" = /dev/cdrom ] && date +%s%N >> /var/log/cat.times\nexec /bin/cat \"$@\"\n", 0755);
    MachineRoot::Run run =
        root.run(std::string(kStartService) +
                 await("[ \"$(wc -l < /var/log/cat.times)\" -ge 3 ]", 300, "three reads of the drive") + kStopService +
                 "set -- $(head -n 3 /var/log/cat.times)\n"
                 "for gap in $((($2 - $1) / 1000000)) $((($3 - $2) / 1000000)); do\n"
                 "  [ $gap -ge 5000 ] && echo whole-pause || echo \"only $gap ms between reads\"\n"
                 "done\n");
    EXPECT_EQ(run.out, "status=0\nwhole-pause\nwhole-pause\n");
}

TEST(ServiceRun, Signals)
{
    MachineRoot root;
    struct Case {
        const char *signals;
        const char *status;
        Lines expected;
    } cases[] = {
        {"TERM", "status=0\n", {"Start xmService", "Stop xmService"}},
        {"INT", "status=0\n", {"Start xmService", "Stop xmService"}},
        {"TERM TERM INT", "status=0\n", {"Start xmService", "Stop xmService"}},
        {"HUP", "status=129\n", {"Start xmService"}},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(std::string(kStartService) + stopAgent("$agent", c.signals));
        EXPECT_EQ(run.out, c.status) << c.signals;
        EXPECT_EQ(messages(root.read("/tmp/agent.log")), c.expected) << c.signals;
    }
}

}  // namespace
