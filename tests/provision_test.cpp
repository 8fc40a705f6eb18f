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
