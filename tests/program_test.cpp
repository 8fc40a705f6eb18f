#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
    root.run(R"sh(. /opt/test/lib.sh
ln -s /root/elsewhere /root/vantrel-init.sh
)sh");
    // Each wait ends when the runs are complete, whatever the machine's speed.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 600 "" '[ "$(wc -l < /root/runs 2>/dev/null)" -ge 1 ]'
wc -l < /root/runs
await 600 "" '[ "$(wc -l < /root/runs 2>/dev/null)" -ge 2 ]'
wc -l < /root/runs
grep -c ' /mnt/cdrom ' /proc/mounts
stop_service
)sh");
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
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 300 "the disc's mount" "grep -q ' /mnt/cdrom ' /proc/mounts"
ls /mnt/cdrom
stop_service
)sh");
    EXPECT_EQ(run.out, "lost+found\nreadme\nstatus=0\n");
    EXPECT_FALSE(root.exists("/root/vantrel-init.sh"));
}

TEST(ServiceRun, WithoutDiscOnlyMakesTheMountPoint)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
rmdir /mnt
)sh");
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 150 "" '[ -d /mnt/cdrom ]'
stop_service
)sh");
    EXPECT_EQ(run.out, "status=0\n");
    EXPECT_TRUE(root.exists("/mnt/cdrom"));
    EXPECT_FALSE(root.exists("/var/log/stand-ins.log"));
    EXPECT_FALSE(root.exists("/root/vantrel-init.sh"));
}

// As process 1 of its namespace the agent adopts what a script leaves
// running; each ended one is reaped by the end of the next cycle, so at
// most the last run's stay zombies.
TEST(ServiceRun, AsProcessOneReapsAdoptedChildren)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "sleep 0.1 & sleep 0.1 & echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
unshare --pid --fork /opt/xmservice/xmService 2>/tmp/agent.log &
launcher=$!
await 100 "the agent under unshare" '[ -n "$(cat /proc/$launcher/task/$launcher/children 2>/dev/null)" ]'
agent=$(cat /proc/$launcher/task/$launcher/children)
agent=${agent% }
await 450 "4 runs (seen: \$(cat /root/runs 2>/dev/null | wc -l))" '[ -f /root/runs ] && [ "$(wc -l < /root/runs)" -ge 4 ]'
await_settled "$agent"
zombies=$(awk -v agent="$agent" '$4 == agent && $3 == "Z"' /proc/[0-9]*/stat | wc -l)
if [ "$zombies" -le 2 ]; then echo "at most the last run's zombies"; else echo "$zombies zombies"; fi
kill "$agent"
wait "$launcher"
echo "status=$?"
)sh");
    EXPECT_EQ(run.out, "at most the last run's zombies\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

TEST(ServiceRun, MntAsARegularFileIsLeftAlone)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
rmdir /mnt && echo plain > /mnt
)sh");
    root.insertExt2Disc({{"vantrel-init.sh", kScript}});
    root.recordCat();
    // A second cycle shows that the first one survived.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await_disc_reads 2 300
echo "reads=$(disc_reads)"
stop_service
)sh");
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
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 300 "three reads of the drive" '[ "$(wc -l < /var/log/cat.times)" -ge 3 ]'
stop_service
# shellcheck disable=SC2046 # a word for each time
set -- $(head -n 3 /var/log/cat.times)
for gap in $((($2 - $1) / 1000000)) $((($3 - $2) / 1000000)); do
  [ $gap -ge 5000 ] && echo whole-pause || echo "only $gap ms between reads"
done
)sh");
    EXPECT_EQ(run.out, "status=0\nwhole-pause\nwhole-pause\n");
}

// A root whose /opt/launch/refuse-threads COUNT LOG RECORD PROGRAM refuses
// the first COUNT threads that the program asks for once LOG holds its
// first line (tests/refuse_threads.cpp), as a full thread or memory limit
// does, and then eases.
void installThreadRefuser(const MachineRoot &root)
{
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /opt/launch
)sh");
    ASSERT_EQ(std::system(("cp '" XM_REFUSE_THREADS "' '" + root.host("/opt/launch/refuse-threads") + "'").c_str()), 0);
}

const char *const kLoopRefused = "start loop error:Resource temporarily unavailable";

// The loop's task is tried again each pause, without a line a try, so that
// the agent provisions once the limit eases.
TEST(ServiceRun, LoopThatCannotStartYetStartsOnceItCan)
{
    MachineRoot root;
    installThreadRefuser(root);
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service /opt/launch/refuse-threads 2 /tmp/agent.log /tmp/refused
await 450 "the disc's script to run (refused: \$(cat /tmp/refused 2>/dev/null | wc -l))" '[ -s /root/runs ]'
wc -l < /tmp/refused
stop_service
)sh");
    EXPECT_EQ(run.out, "2\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", kLoopRefused, "Stop xmService"}));
}

// Between its tries the agent waits for its stop signals: one ends it then.
TEST(ServiceRun, LoopThatCannotStartStopsAtOnce)
{
    MachineRoot root;
    installThreadRefuser(root);
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service /opt/launch/refuse-threads 1000 /tmp/agent.log /tmp/refused
await 300 "two tries refused (seen: \$(cat /tmp/refused 2>/dev/null | wc -l))" '[ "$(wc -l < /tmp/refused)" -ge 2 ]'
await_signal_wait "$agent"
stop_service
)sh");
    EXPECT_EQ(run.out, "status=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", kLoopRefused, "Stop xmService"}));
    EXPECT_FALSE(root.exists("/root/runs"));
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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
stop_agent "$agent" "$SIGNALS"
)sh",
                                        {{"SIGNALS", c.signals}});
        EXPECT_EQ(run.out, c.status) << c.signals;
        EXPECT_EQ(messages(root.read("/tmp/agent.log")), c.expected) << c.signals;
    }
}

}  // namespace
