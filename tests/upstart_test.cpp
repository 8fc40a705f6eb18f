#include "hostile_paths.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The job that "install" writes for a hostile path, its two script blocks
// run as Upstart runs them: the pre-start test looks at exactly that file,
// and the main script becomes exactly that executable.
TEST(UpstartJob, HostilePathUnderDashAndBash)
{
    for (const HostilePath &hostile : kHostilePaths) {
        MachineRoot root;
        placeAgent(root, hostile.path);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init; : > /sbin/upstart-udev-bridge
exe=$(find /opt/h -type f)
"$exe" install 2>/dev/null
job=/etc/init/xmService.conf
{ echo 'stop() { echo stop-called; }'; sed -n '/^pre-start script$/,/^end script$/p' $job | sed '1d;$d'; } > /tmp/pre-start.sh
sed -n '/^script$/,/^end script$/p' $job | sed '1d;$d' > /tmp/main.sh
for sh in dash bash; do
  $sh /tmp/pre-start.sh; chmod -x "$exe"; $sh /tmp/pre-start.sh; chmod +x "$exe"
  $sh /tmp/main.sh 2>/tmp/agent.log & pid=$!
  await_signal_wait "$pid"
  runs_executable "$pid" "$exe" && echo same-executable
  stop_agent "$pid"
done
ls /root
)sh");
        EXPECT_EQ(run.out, "stop-called\nsame-executable\nstatus=0\nstop-called\nsame-executable\nstatus=0\n")
            << hostile.name;
    }
}

struct Known {
    const char *name;
    const char *script;    // boots the init and makes the first agent's job known
    const char *launcher;  // runs every agent command
};

void PrintTo(const Known &known, std::ostream *out)
{
    *out << known.name;
}

class UpstartStandIn : public testing::TestWithParam<Known> {};

// Under an init that, as Upstart's does, knows a job file only once it is
// closed after writing or moved into /etc/init, and forgets it when it is
// deleted: whichever way the first definition became known, the agent's
// install makes the job known and running at once, a second install is
// refused, and after an uninstall an install from another path runs the
// new executable, not the old definition. No temporary is left behind.
TEST_P(UpstartStandIn, InstallRunsTheJobAndUninstallForgetsIt)
{
    // state EXE: the job's status line, or "running EXE" when the job's
    // process is that agent, waiting for its stop signals.
    const Known &known = GetParam();
    MachineRoot root;
    ASSERT_EQ(std::system(("cp '" XM_OLD_KERNEL "' '" + root.host("/opt/old-kernel") + "'").c_str()), 0);
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init /opt/launch '/opt/my agent'; mv /opt/old-kernel /opt/launch/
cp /opt/xmservice/xmService '/opt/my agent/'
)sh");
    // state EXE: the job's status line, or "running EXE" when the job's
    // process is that agent, waiting for its stop signals.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
state() {
  line=$(initctl status xmService 2>&1); pid=${line##*, process }
  case $line in
  *', process '*)
    await_signal_wait "$pid"
    if runs_executable "$pid" "$1"; then echo "running $1"; else echo "$line: another executable"; fi ;;
  *) echo "$line" ;;
  esac
}
first=/opt/xmservice/xmService; second='/opt/my agent/xmService'
boot() {
  boot_upstart
}
launch=$LAUNCHER
{
  eval "$FIRST_JOB"
} >/dev/null 2>&1
state "$first"
$launch "$first" install 2>/tmp/again.log
state "$first"
$launch "$first" uninstall 2>/tmp/agent.log
state
$launch "$second" install 2>>/tmp/agent.log
state "$second"
$launch "$second" uninstall 2>>/tmp/agent.log
state
ls -A /etc/init
cat /tmp/again.log /tmp/agent.log >&2
)sh",
                                    {{"LAUNCHER", known.launcher}, {"FIRST_JOB", known.script}});
    EXPECT_EQ(run.out, "running /opt/xmservice/xmService\n"
                       "running /opt/xmservice/xmService\n"
                       "initctl: Unknown job: xmService\n"
                       "running /opt/my agent/xmService\n"
                       "initctl: Unknown job: xmService\n");
    EXPECT_EQ(messages(run.err),
              (std::vector<std::string>{"install error:Init already exists: /etc/init/xmService.conf",
                                        "start error:exit status 1", "install Success", "uninstall Success",
                                        "install Success", "uninstall Success"}));
}

INSTANTIATE_TEST_SUITE_P(
    FirstJob, UpstartStandIn,
    testing::Values(Known{"InstalledWhileTheInitRuns", "boot\n$launch \"$first\" install", ""},
                    Known{"ThereWhenTheInitBoots",
                          ": >/sbin/upstart-udev-bridge\n\"$first\" install\nboot\ninitctl start xmService", ""},
                    Known{"KnownByAReload",
                          "boot\n\"$first\" install\ninitctl reload-configuration\ninitctl start xmService", ""},
                    // Before Linux 3.15 no rename keeps from replacing a file.
                    Known{"OldKernel", "boot\n$launch \"$first\" install", "/opt/launch/old-kernel"}),
    [](const testing::TestParamInfo<Known> &param) { return std::string(param.param.name); });
}  // namespace
