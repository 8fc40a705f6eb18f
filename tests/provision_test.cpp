#include "machine_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct BadScript {
    const char *name;
    std::string script;
};

void PrintTo(const BadScript &script, std::ostream *out)
{
    *out << script.name;
}

class ProvisionGoesOn : public testing::TestWithParam<BadScript> {};

// Whatever the disc's script does, the next cycle comes: the local copy,
// taken away after one cycle, is made again.
TEST_P(ProvisionGoesOn, AfterABadScript)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", GetParam().script}});
    // Taken away once the cycle that made it is over.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 120 "" '[ -e /root/vantrel-init.sh ]'
await_settled "$agent"
rm /root/vantrel-init.sh
await 120 "" '[ -e /root/vantrel-init.sh ]'
[ -e /root/vantrel-init.sh ] && echo next-cycle
stop_service
)sh");
    EXPECT_EQ(run.out, "next-cycle\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, ProvisionGoesOn,
                         testing::Values(BadScript{"ExitsNonZero", "exit 3\n"},
                                         BadScript{"NotAShellScript", std::string("\x7f"
                                                                                  "ELF\x02\x01\x01\0\0\0garbage(((\n",
                                                                                  22)},
                                         BadScript{"WritesMegabytes",
                                                   "head -c 5000000 /dev/zero; head -c 5000000 /dev/zero >&2\n"},
                                         BadScript{"KilledBySignal", "kill -KILL $$\n"}),
                         [](const testing::TestParamInfo<BadScript> &param) { return param.param.name; });

TEST(Faults, ScriptThatIgnoresSigtermDoesNotHoldTheAgent)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "trap '' TERM; echo running > /root/started; "
                                             "while :; do sleep 1; done\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 120 "" '[ -e /root/started ]'
stop_service
# Not the agent's to end: the script is still there.
pgrep -f /root/vantrel-init.sh >/dev/null && echo script-left-running
)sh");
    EXPECT_EQ(run.out, "status=0\nscript-left-running\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

TEST(Faults, DiscTakenOutAndPutBack)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    root.recordCat();
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 120 "" '[ -s /root/runs ]'
# Out: the medium goes, and with it the mount.
mv /dev/cdrom /dev/cdrom.out; : > /dev/cdrom; umount -l /mnt/cdrom
reads=$(disc_reads)
# Two cycles read the empty drive.
await_disc_reads $((reads + 2)) 300
wc -l < /root/runs
mv /dev/cdrom.out /dev/cdrom
await 120 "" '[ $(wc -l < /root/runs) -ge 2 ]'
wc -l < /root/runs; grep -c ' /mnt/cdrom ' /proc/mounts
stop_service
)sh");
    EXPECT_EQ(run.out, "1\n2\n1\nstatus=0\n");
}

TEST(Faults, EveryChildIsReaped)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    // Once the cycle is over the agent has no child left; an unreaped one stays a zombie.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 120 "" '[ -s /root/runs ]'
await_settled "$agent"
# A dead agent would have no children either.
grep -q '^State:.*[RS]' /proc/$agent/status && echo running
awk -v agent=$agent '$4 == agent { print $2, $3 }' /proc/[0-9]*/stat
echo listed
stop_service
)sh");
    EXPECT_EQ(run.out, "running\nlisted\nstatus=0\n");
}

// A child whose exec failed has ended all the same, and is waited for:
// without bash every cycle's read of the drive is such a child.
TEST(Faults, ChildWhoseExecFailedIsReaped)
{
    MachineRoot root({.writableUsr = true});
    root.write("/dev/cdrom", "ximora");
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm /usr/bin/bash
start_service
await_settled "$agent"
grep -q '^State:.*[RS]' /proc/$agent/status && echo running
awk -v agent=$agent '$4 == agent { print $2, $3 }' /proc/[0-9]*/stat
echo listed
stop_service
)sh");
    EXPECT_EQ(run.out, "running\nlisted\nstatus=0\n");
}

}  // namespace

// The disc is not trusted past its script: nobody may use it to act as
// root, through a set-user-ID file, a device node or a rewritten script,
// while the script's own helpers on it still run.
TEST(UntrustedDisc, MountedReadOnlyWithoutSetUserIdFilesOrDevices)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir /tmp/disc
printf '/mnt/cdrom/helper\n' > /tmp/disc/vantrel-init.sh
printf '#!/bin/sh\necho ran >> /root/helper-runs\n' > /tmp/disc/helper
chmod 755 /tmp/disc/helper
cp /usr/bin/id /tmp/disc/id
chmod 4755 /tmp/disc/id
mknod -m 666 /tmp/disc/null c 1 3
mkfs.ext2 -q -d /tmp/disc /dev/cdrom 4M >/dev/null
start_service
await 120 "" '[ -s /root/helper-runs ]'
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
echo "set-user-ID id: $(as_nobody /mnt/cdrom/id -u)"
as_nobody sh -c 'echo x > /mnt/cdrom/null' 2>/dev/null || echo "device node: refused"
touch /mnt/cdrom/vantrel-init.sh 2>/dev/null || echo "script: read-only"
stop_service
)sh");
    EXPECT_EQ(run.out, "set-user-ID id: 65534\ndevice node: refused\nscript: read-only\nstatus=0\n");
}

// A recognised disc that cannot be mounted leaves /mnt/cdrom as it was:
// whatever a local user put there is not run.
TEST(UntrustedDisc, NothingRunsFromAnUnmountedFolder)
{
    MachineRoot root;
    root.write("/dev/cdrom", "vantrel-init, but no file system\n");
    root.write("/mnt/cdrom/vantrel-init.sh", "touch /root/owned\n", 0755);
    root.recordCat();
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
chown -R nobody /mnt/cdrom
start_service
await_disc_reads 3 300
ls /root
grep -c ' /mnt/cdrom ' /proc/mounts
stop_service
)sh");
    EXPECT_EQ(run.out, "0\nstatus=0\n");
}

// A mount at /mnt/cdrom before the agent starts, as an administrator or
// an earlier release left it: made read-only, without set-user-ID files or
// devices, before anything on it is read, and left alone once it is (as
// the agent's own is every cycle); one that cannot be is not used.
struct FoundMount {
    const char *name;
    const char *options;  // of the mount made before the start; empty: none
    bool held;            // a file on it open for writing keeps it writable
    const char *expected;
};

void PrintTo(const FoundMount &mount, std::ostream *out)
{
    *out << mount.name;
}

class UntrustedMount : public testing::TestWithParam<FoundMount> {};

TEST_P(UntrustedMount, IsMadeSafeOrNotUsed)
{
    MachineRoot root;
    root.recordCat();
    root.write("/var/log/mount.log", "");
    root.write("/opt/stand-ins/mount", "#!/bin/sh\necho \"$*\" >> /var/log/mount.log\nexec /usr/bin/mount \"$@\"\n",
               0755);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir /tmp/disc
echo 'echo disc >> /root/runs' > /tmp/disc/vantrel-init.sh
chmod 666 /tmp/disc/vantrel-init.sh
mkfs.ext2 -q -d /tmp/disc /dev/cdrom 4M >/dev/null
if [ -n "$OPTIONS" ]; then
    mkdir -p /mnt/cdrom
    /usr/bin/mount -o "$OPTIONS" /dev/cdrom /mnt/cdrom
    if [ "$HELD" = 1 ]; then sleep 1000 >> /mnt/cdrom/held & fi
fi
start_service
await_disc_reads 1
await_settled "$agent"
# As the fault was found: the disc's script rewritten by any user.
if setpriv --reuid=nobody --regid=nogroup --clear-groups \
    sh -c 'echo "echo nobody >> /root/runs" > /mnt/cdrom/vantrel-init.sh' 2>/dev/null; then
    echo "nobody's write: done"
else
    echo "nobody's write: refused"
fi
# The cycle after the write is over.
await_disc_reads 3
echo "runs: $(sort -u /root/runs 2>/dev/null | xargs)"
remounts=$(grep -c remount /var/log/mount.log)
case $remounts in 0) echo "remounted: never" ;; 1) echo "remounted: once" ;; *) echo "remounted: every cycle" ;; esac
flags=$(awk '$2 == "/mnt/cdrom" { print $4 }' /proc/mounts | tr , '\n' | grep -cxE 'ro|nosuid|nodev')
[ "$flags" = 3 ] && echo "mount: safe" || echo "mount: unsafe"
stop_service
)sh",
                                    {{"OPTIONS", GetParam().options}, {"HELD", GetParam().held ? "1" : "0"}});
    EXPECT_EQ(run.out, GetParam().expected);
    EXPECT_EQ(root.exists("/root/vantrel-init.sh"), !GetParam().held);
}

INSTANTIATE_TEST_SUITE_P(
    UntrustedDisc, UntrustedMount,
    testing::Values(FoundMount{"TheAgentsOwn", "", false,
                               "nobody's write: refused\nruns: disc\nremounted: never\nmount: safe\nstatus=0\n"},
                    FoundMount{"Defaults", "defaults", false,
                               "nobody's write: refused\nruns: disc\nremounted: once\nmount: safe\nstatus=0\n"},
                    FoundMount{"ReadOnlyOnly", "ro", false,
                               "nobody's write: refused\nruns: disc\nremounted: once\nmount: safe\nstatus=0\n"},
                    FoundMount{"WithDevices", "ro,nosuid", false,
                               "nobody's write: refused\nruns: disc\nremounted: once\nmount: safe\nstatus=0\n"},
                    FoundMount{"WithSetUserIdFiles", "ro,nodev", false,
                               "nobody's write: refused\nruns: disc\nremounted: once\nmount: safe\nstatus=0\n"},
                    // Busy: the remount fails, and nothing on the mount runs.
                    FoundMount{"HeldWritable", "defaults", true,
                               "nobody's write: done\nruns: \nremounted: every cycle\nmount: unsafe\nstatus=0\n"}),
    [](const testing::TestParamInfo<FoundMount> &param) { return param.param.name; });

// Agents beside each other copy the script at once: each cycle runs one
// whole copy, and so reaches the script's last line.
TEST(SeveralAgents, EveryRunReadsAWholeScript)
{
    MachineRoot root;
    root.recordCat();
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir /tmp/disc
{
    echo 'echo begun >> /root/begun'
    # Long enough that one agent's copy is still being written when another's run starts.
    yes '# a line of the script that the shell reads and passes over, one of many' | head -n 80000
    echo 'echo ended >> /root/ended'
} > /tmp/disc/vantrel-init.sh
mkfs.ext2 -q -d /tmp/disc /dev/cdrom 9M >/dev/null
touch /root/begun /root/ended
# The first has the disc mounted before the others start.
/opt/xmservice/xmService 2>>/tmp/agent.log &
agents=$!
await 150 "the first run" '[ -s /root/begun ]'
for _ in 2 3 4; do
    /opt/xmservice/xmService 2>>/tmp/agent.log &
    agents="$agents $!"
done
await 600 "16 runs begun (seen: \$(wc -l < /root/begun))" '[ "$(wc -l < /root/begun)" -ge 16 ]'
# Each stopped in its pause, with every cycle it began over.
for agent in $agents; do
    await_settled "$agent"
    stop_agent "$agent" >/dev/null
done
echo "cycles $(disc_reads), runs begun $(wc -l < /root/begun), ended $(wc -l < /root/ended)" >&2
[ "$(disc_reads)" = "$(wc -l < /root/begun)" ] && [ "$(disc_reads)" = "$(wc -l < /root/ended)" ] && echo every-cycle-ran-it-whole
)sh",
                                    240);
    EXPECT_EQ(run.out, "every-cycle-ran-it-whole\n") << run.err;
}

// A copy of the disc's script that fails leaves nothing to run: neither
// the old local copy from an earlier disc nor a part of the new one.
struct FailedCopy {
    const char *name;
    const char *setup;  // of /tmp/disc, the disc's files, and of /root
};

void PrintTo(const FailedCopy &copy, std::ostream *out)
{
    *out << copy.name;
}

class StaleCopy : public testing::TestWithParam<FailedCopy> {};

TEST_P(StaleCopy, IsNotRunWhenTheCopyFails)
{
    MachineRoot root;
    root.recordCat();
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir /tmp/disc
eval "$SETUP"
mkfs.ext2 -q -d /tmp/disc /dev/cdrom 4M >/dev/null
[ -s /root/vantrel-init.sh ] || echo 'echo stale >> /tmp/runs' > /root/vantrel-init.sh
start_service
await_disc_reads 3 300
# Taken for a disc, and mounted: the copy is what failed.
echo "mounts: $(grep -c ' /mnt/cdrom ' /proc/mounts)"
echo "runs: $(cat /tmp/runs 2>/dev/null)"
stop_service
)sh",
                                    {{"SETUP", GetParam().setup}});
    EXPECT_EQ(run.out, "mounts: 1\nruns: \nstatus=0\n");
}

INSTANTIATE_TEST_SUITE_P(
    LocalCopy, StaleCopy,
    testing::Values(
        FailedCopy{"DiscScriptIsAFolder",
                   "mkdir /tmp/disc/vantrel-init.sh; echo 'echo disc >> /tmp/runs' > /tmp/disc/vantrel-init.sh/x"},
        FailedCopy{"DiscScriptIsAFifo", "mkfifo /tmp/disc/vantrel-init.sh"},
        // Sparse, as a disc larger than the 10 MiB that the agent reads of
        // the drive would not be taken for one.
        FailedCopy{"DiscScriptOverTenMebibytes", "echo 'echo disc >> /tmp/runs' > /tmp/disc/vantrel-init.sh; "
                                                 "truncate -s 10485761 /tmp/disc/vantrel-init.sh"},
        // The old copy fits, the new one's temporary file does not.
        FailedCopy{"RootFull", "echo 'echo disc >> /tmp/runs' > /tmp/disc/vantrel-init.sh\n"
                               "mount -t tmpfs -o size=64k,mode=700 tmpfs /root\n"
                               "echo 'echo stale >> /tmp/runs' > /root/vantrel-init.sh\n"
                               "cat /dev/zero > /root/fill 2>/dev/null || true"}),
    [](const testing::TestParamInfo<FailedCopy> &param) { return param.param.name; });

// The local copy is flushed before it takes the old one's place: a power
// cut leaves the old copy or the whole new one, never an empty file.
TEST(LocalCopy, FlushedBeforeItIsRenamedIntoPlace)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 120 "" '[ -s /root/runs ]'
trace_agent /tmp/trace write,fsync,rename,renameat,renameat2,execve "$agent"
await 120 "a second run" '[ "$(wc -l < /root/runs)" -ge 2 ]'
await_settled "$agent"
stop_tracing
# The run: sh, wherever PATH finds it, of the copy.
trace_summary /tmp/trace | sed -E 's/\.xm-[0-9]+/.xm-PID/g; s|^execve [^ ]*/sh |execve sh |' | grep ' /root/vantrel-init.sh'
stop_service
)sh");
    EXPECT_EQ(run.out, "write /root/vantrel-init.sh.xm-PID\n"
                       "fsync /root/vantrel-init.sh.xm-PID\n"
                       "rename /root/vantrel-init.sh.xm-PID /root/vantrel-init.sh\n"
                       "execve sh /root/vantrel-init.sh\n"
                       "status=0\n");
}
