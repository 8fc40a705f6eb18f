#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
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

// The same while the script runs: the orphans it leaves end and are
// reaped before it does, however long it goes on.
TEST(ServiceRun, AsProcessOneReapsAdoptedChildrenDuringTheRun)
{
    MachineRoot root;
    // Ten orphans that end at once; the script waits until each has ended
    // (a zombie, or gone) and then blocks until the test has looked.
    root.insertExt2Disc(
        {{"vantrel-init.sh", R"sh(for i in 1 2 3 4 5 6 7 8 9 10; do (sleep 0.1 & echo $! >> /tmp/orphans); done
while read -r pid; do
    i=0
    while state=$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null) && [ "$state" != Z ] && [ $i -lt 300 ]; do
        sleep 0.1; i=$((i + 1))
    done
done < /tmp/orphans
wc -l < /tmp/orphans > /tmp/ended
read -r _ < /tmp/go
)sh"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkfifo /tmp/go
# Its own /proc, so that the script finds its orphans by their numbers.
unshare --pid --fork --mount-proc --propagation unchanged /opt/xmservice/xmService 2>/tmp/agent.log &
launcher=$!
await 100 "the agent under unshare" '[ -n "$(cat /proc/$launcher/task/$launcher/children 2>/dev/null)" ]'
agent=$(cat /proc/$launcher/task/$launcher/children)
agent=${agent% }
await 300 "the script's orphans to end" '[ -s /tmp/ended ]'
echo "orphans: $(cat /tmp/ended)"
# Read through cat, which goes past a process that has gone meanwhile.
zombies() { cat /proc/[0-9]*/stat 2>/dev/null | awk -v agent="$agent" '$4 == agent && $3 == "Z"' | wc -l; }
await 50 "no zombie child of the agent (seen: \$(zombies))" '[ "$(zombies)" = 0 ]'
echo "children: $(cat /proc/[0-9]*/stat 2>/dev/null | awk -v agent="$agent" '$4 == agent { print $3 }' | xargs)"
echo > /tmp/go
kill "$agent"
wait "$launcher"
echo "status=$?"
)sh");
    // The script's shell, still in its run, is the one child left.
    EXPECT_EQ(run.out, "orphans: 10\nchildren: S\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

// An orphan that lives on, a daemon that the script leaves, holds up
// nothing: the loop's next cycles come, and reaping around it costs next
// to no time (a spin would take every tick of these cycles).
TEST(ServiceRun, AsProcessOneGoesOnBesideALivingOrphan)
{
    MachineRoot root;
    // Each run lasts a while, so that a wait that polls would spin through it.
    root.insertExt2Disc(
        {{"vantrel-init.sh", "[ -e /root/daemon ] || { setsid sleep 1000 & touch /root/daemon; }\nsleep 1\n"}});
    root.recordCat();
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
unshare --pid --fork /opt/xmservice/xmService 2>/tmp/agent.log &
launcher=$!
await 100 "the agent under unshare" '[ -n "$(cat /proc/$launcher/task/$launcher/children 2>/dev/null)" ]'
agent=$(cat /proc/$launcher/task/$launcher/children)
agent=${agent% }
await_disc_reads 2
# Read through cat, which goes past a process that has gone meanwhile.
daemons=$(cat /proc/[0-9]*/stat 2>/dev/null | awk -v agent="$agent" '$2 == "(sleep)" && $4 == agent && $3 != "Z"' | wc -l)
echo "daemons left to the agent: $daemons"
ticks() { awk '{ print $14 + $15 }' "/proc/$agent/stat"; }
before=$(ticks)
await_disc_reads 4 300
used=$(($(ticks) - before))
echo "cpu ticks in two cycles: $used" >&2
[ "$used" -lt 50 ] && echo "two more cycles, cpu: little" || echo "two more cycles, cpu: $used ticks"
kill "$agent"
wait "$launcher"
echo "status=$?"
)sh");
    EXPECT_EQ(run.out, "daemons left to the agent: 1\ntwo more cycles, cpu: little\nstatus=0\n") << run.err;
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

// Reaping others while it waits, the agent still reads each command's own
// exit status: here an orphan ends first, with another status, and the
// init command waits until it is reaped before it fails in its own way.
TEST(ServiceRun, AsProcessOneReadsEachCommandsOwnStatus)
{
    MachineRoot root;
    root.write("/opt/stand-ins/systemctl", std::string("#!/bin/sh\n") + R"sh([ "$1" = start ] || exit 0
(sh -c 'exit 7' & echo $! > /tmp/orphan)
i=0
while [ -e "/proc/$(cat /tmp/orphan)" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -e "/proc/$(cat /tmp/orphan)" ] && : > /tmp/orphan-unreaped
exit 3
)sh",
               0755);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system
unshare --pid --fork --mount-proc --propagation unchanged /opt/xmservice/xmService install 2>/tmp/agent.log
echo "status=$?"
)sh");
    EXPECT_EQ(run.out, "status=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"start error:exit status 3", "install Success"}));
    EXPECT_FALSE(root.exists("/tmp/orphan-unreaped"));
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

// The drive in these tests is a loop device holding an ext2 disc, a block
// device as a drive is; under drive_stand_in it answers the drive-status
// query as a CD-ROM drive would, with the words of /tmp/tray, one a query.
// Each read of the drive (cat) logs how many queries came before it and
// when it began.
const char *const kDriveSetup = R"sh(. /opt/test/lib.sh
mv /dev/cdrom /tmp/disc.img
printf '%s\n' "#!/bin/sh" \
  '[ "$*" = /dev/cdrom ] && echo "read after $(grep -c . /var/log/drive.log) queries" >> /var/log/reads' \
  '[ "$*" = /dev/cdrom ] && date +%s%N >> /var/log/read.times' \
  'exec /bin/cat "$@"' > /opt/stand-ins/cat
chmod 755 /opt/stand-ins/cat
: > /var/log/drive.log
: > /var/log/reads
)sh";

// Gaps between the reads of /var/log/read.times, each "whole-pause" when it
// is 5 s or more: a lower bound that a sound agent always keeps.
const char *const kGaps = R"sh(. /opt/test/lib.sh
prev=
while read -r t; do
  if [ -n "$prev" ]; then
    gap=$(((t - prev) / 1000000))
    [ $gap -ge 5000 ] && echo whole-pause || echo "only $gap ms between reads"
  fi
  prev=$t
done < /var/log/read.times
)sh";

// A disc that comes during the pause after a cycle that found none is read
// at once: the look that first sees it ends the pause, and the next
// cycle's own query comes right before its read. The drive changes at a
// query, not at a moment: the first three answers are "empty" (the first
// cycle's and two looks), the fourth "disc".
TEST(DriveWatch, DiscThatComesIsReadAtOnce)
{
    MachineRoot root;
    root.standInDrive();
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    root.run(kDriveSetup);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
loop=$(attach_loop /tmp/disc.img) || exit 1
ln -s "$loop" /dev/cdrom
echo empty empty empty disc > /tmp/tray
start_service /opt/test/drive_stand_in /tmp/tray /var/log/drive.log
await 300 "the script's run" '[ -s /root/runs ]'
head -n 1 /var/log/reads
sort /var/log/drive.log | uniq -c | sed 's/^ *//' | head -n 2
stop_service
)sh");
    EXPECT_EQ(run.out, "read after 5 queries\n2 disc nonblocking\n3 empty nonblocking\nstatus=0\n") << run.err;
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

// A drive that appears (udev's link at boot) is read at once. The agent is
// stopped in its pause, the link made, and the agent let go on: the look
// after that sleep finds the drive, and the cycle that it starts reads it
// after one more query, its own.
TEST(DriveWatch, DriveThatAppearsIsReadAtOnce)
{
    MachineRoot root;
    root.standInDrive();
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    root.run(kDriveSetup);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
loop=$(attach_loop /tmp/disc.img) || exit 1
echo disc > /tmp/tray
start_service /opt/test/drive_stand_in /tmp/tray /var/log/drive.log
# Stopped where its loop sleeps: not in a cycle, which would find the link
# by itself.
tries=0
until await_settled "$agent" && kill -STOP "$agent" && in_loop_pause "$agent"; do
  kill -CONT "$agent"
  tries=$((tries + 1))
  [ $tries -lt 50 ] || { echo "never stopped in its pause"; exit 1; }
done
ln -s "$loop" /dev/cdrom
kill -CONT "$agent"
await 300 "the script's run" '[ -s /root/runs ]'
head -n 1 /var/log/reads
stop_service
)sh");
    EXPECT_EQ(run.out, "read after 2 queries\nstatus=0\n") << run.err;
}

// After a cycle that found a disc (its script run, or none on it) the pause
// is whole and nothing asks the drive in it: each read comes right after
// its own cycle's one query, 5 s or more after the last.
struct StayingDisc {
    const char *name;
    std::map<std::string, std::string> disc;
};

void PrintTo(const StayingDisc &disc, std::ostream *out)
{
    *out << disc.name;
}

// One test a case: each waits out several whole pauses.
class DiscThatStays : public testing::TestWithParam<StayingDisc> {};

TEST_P(DiscThatStays, IsReadOnTheCadence)
{
    const StayingDisc &c = GetParam();
    MachineRoot root;
    root.standInDrive();
    root.insertExt2Disc(c.disc);
    root.run(kDriveSetup);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
loop=$(attach_loop /tmp/disc.img) || exit 1
ln -s "$loop" /dev/cdrom
echo disc > /tmp/tray
start_service /opt/test/drive_stand_in /tmp/tray /var/log/drive.log
await 300 "three reads" '[ "$(grep -c . /var/log/reads)" -ge 3 ]'
stop_service
head -n 3 /var/log/reads
)sh");
    EXPECT_EQ(run.out, "status=0\nread after 1 queries\nread after 2 queries\nread after 3 queries\n")
        << c.name << run.err;
    EXPECT_EQ(root.run(kGaps).out, "whole-pause\nwhole-pause\n") << c.name;
}

INSTANTIATE_TEST_SUITE_P(DriveWatch, DiscThatStays,
                         testing::Values(StayingDisc{"WithItsScript",
                                                     {{"vantrel-init.sh", "echo run >> /root/runs\n"}}},
                                         StayingDisc{"WithoutAScript", {{"vantrel-init.txt", "not run\n"}}}));

// What is no drive is never asked between cycles, and is read 5 s after
// each cycle's work: a disc image file (whose size no status could tell),
// and a block device without the query (a loop device, which answers it
// with an error), asked once a cycle, by the cycle. The agent's trace shows every
// query and every read in order.
struct NoDrive {
    const char *name;
    const char *link;     // what /dev/cdrom becomes
    const char *queries;  // between two reads
};

void PrintTo(const NoDrive &drive, std::ostream *out)
{
    *out << drive.name;
}

class NoDriveCadence : public testing::TestWithParam<NoDrive> {};

TEST_P(NoDriveCadence, KeepsTheCadence)
{
    const NoDrive &c = GetParam();
    MachineRoot root;
    root.insertExt2Disc({{"readme", "no marker here\n"}});
    root.run(kDriveSetup);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
if [ "$LINK" = loop ]; then LINK=$(attach_loop /tmp/disc.img) || exit 1; fi
ln -s "$LINK" /dev/cdrom
start_service
trace_agent /tmp/trace ioctl,execve "$agent"
want=$(($(grep -c . /var/log/reads) + 5))
await 300 "three more reads" "[ \"\$(grep -c . /var/log/reads)\" -ge $want ]"
stop_tracing
stop_service
# Between two reads of the trace, the queries.
awk '/CDROM_DRIVE_STATUS/ { n++ } /execve\("[^"]*\/cat", \["cat", "\/dev\/cdrom"\]/ { if (seen) { printf "%s%d", sep, n; sep = " " }; seen = 1; n = 0 }
  END { print "" }' /tmp/trace | cut -d' ' -f1-3
)sh",
                                    {{"LINK", c.link}});
    EXPECT_EQ(run.out, std::string("status=0\n") + c.queries + "\n") << c.name << run.err;
    MachineRoot::Run gaps = root.run(kGaps);
    EXPECT_EQ(gaps.out.substr(0, 36), "whole-pause\nwhole-pause\nwhole-pause\n") << c.name << gaps.out;
}

INSTANTIATE_TEST_SUITE_P(DriveWatch, NoDriveCadence,
                         testing::Values(NoDrive{"ADiscImageFile", "/tmp/disc.img", "0 0 0"},
                                         NoDrive{"ALoopDevice", "loop", "1 1 1"}));

// The looks between cycles never close an open tray, which would pull an
// ejected disc back in: every open of the drive is non-blocking, the drive
// is asked again and again, and nothing reads it.
TEST(DriveWatch, OpenTrayStaysOpen)
{
    MachineRoot root;
    root.standInDrive();
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    root.run(kDriveSetup);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
loop=$(attach_loop /tmp/disc.img) || exit 1
ln -s "$loop" /dev/cdrom
echo open > /tmp/tray
start_service /opt/test/drive_stand_in /tmp/tray /var/log/drive.log
trace_agent /tmp/trace open,openat "$agent"
queries=$(drive_queries)
# More than a cycle's worth: a whole pause and the next cycle.
await_drive_queries $((queries + 25)) 300
stop_tracing
stop_service
sort -u /var/log/drive.log
opens=$(grep -E 'open(at)?\(.*"(/dev/cdrom|'"$loop"')"' /tmp/trace)
echo "opened $(echo "$opens" | grep -c O_NONBLOCK) times non-blocking, $(echo "$opens" | grep -vc O_NONBLOCK) blocking"
echo "reads: $(grep -c . /var/log/reads)"
)sh");
    EXPECT_EQ(run.out.substr(0, 26), "status=0\nopen nonblocking\n") << run.out << run.err;
    EXPECT_NE(run.out.find(" times non-blocking, 0 blocking\nreads: 0\n"), std::string::npos) << run.out;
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
