#include "hostile_paths.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const char *const kLinks =
    "/etc/rc0.d/K02xmService /etc/rc1.d/K02xmService /etc/rc2.d/S50xmService /etc/rc3.d/S50xmService "
    "/etc/rc4.d/S50xmService /etc/rc5.d/S50xmService /etc/rc6.d/K02xmService";

const char *const kMakeRcDirs = "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d "
                                "/etc/rc5.d /etc/rc6.d\n";

// The script as "install" writes it, run for real with the real agent.
TEST(SysvScript, RunsTheAgentUnderDashAndBash)
{
    for (const char *shell : {"dash", "bash"}) {
        MachineRoot root;
        root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install
)sh",
                 {{"MAKE_RC_DIRS", kMakeRcDirs}});
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
for action in start status start stop status restart status bogus stop; do
  "$SH" /etc/init.d/xmService $action; echo "[$?]"
  if [ $action = stop ] && [ -e /var/run/xmService.pid ]; then echo pid-file-left; fi
  # A stop before the agent waits for it would end it unlogged.
  if [ $action != stop ] && [ -e /var/run/xmService.pid ]; then
    await_signal_wait "$(cat /var/run/xmService.pid)"
  fi
done 2>&1 | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
)sh",
                                        {{"SH", shell}});
        EXPECT_EQ(run.out, "Starting xmService\n[0]\n"
                           "Running\n[0]\n"
                           "Already started\n[0]\n"
                           "Stopping xmService..\nStopped\n[0]\n"
                           "Stopped\n[1]\n"
                           "Not running\nStarting xmService\n[0]\n"
                           "Running\n[0]\n"
                           "Usage: /etc/init.d/xmService {start|stop|restart|status}\n[1]\n"
                           "Stopping xmService..\nStopped\n[0]\n")
            << shell;
        EXPECT_EQ(messages(root.read("/var/log/xmService.err")),
                  (Lines{"Start xmService", "Stop xmService", "Start xmService", "Stop xmService"}))
            << shell;
        EXPECT_EQ(root.read("/var/log/xmService.log"), "") << shell;
        EXPECT_EQ(root.run(R"sh(. /opt/test/lib.sh
stat -c %a /etc/init.d/xmService
)sh")
                      .out,
                  "755\n")
            << shell;
    }
}

// A started agent holds none of its starter's descriptors: one that held
// the write end of the pipe below would keep cat from ever ending. They are
// looked for by what they are, once the agent has settled in its signal
// wait with its loop paused: a sanitizer's runtime at start, and each
// cycle, open descriptors of their own for a moment.
TEST(SysvScript, AgentHoldsNoDescriptorOfItsStarter)
{
    for (const char *shell : {"dash", "bash"}) {
        MachineRoot root;
        root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install
)sh",
                 {{"MAKE_RC_DIRS", kMakeRcDirs}});
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
exec 4>/tmp/held
(readlink /proc/self/fd/3 3>&1 >/tmp/pipe; "$SH" /etc/init.d/xmService start 3>&1 9>&1 >/dev/null) | timeout 10 cat
echo "[$?]"
agent=$(cat /var/run/xmService.pid)
await_settled "$agent"
for fd in "/proc/$agent/fd/"*; do
  case "$(readlink "$fd")" in "$(cat /tmp/pipe)"|/tmp/held) echo "holds ${fd##*/}: $(readlink "$fd")" ;; esac
done
echo listed
)sh",
                                        {{"SH", shell}});
        EXPECT_EQ(run.out, "[0]\nlisted\n") << shell << run.err;
    }
}

// An agent slow to stop is waited for through ten one-second checks; one
// still running after them is left, with its pid file, and restart starts
// no second one. A stand-in at the agent's path takes SIGTERM its own way
// (its trap action onTerm); the output of stop, then restart.
std::string stopAndRestart(const std::string &onTerm)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install
)sh",
             {{"MAKE_RC_DIRS", kMakeRcDirs}});
    root.write("/opt/xmservice/xmService",
               "#!/bin/sh\ntrap '" + onTerm + "' TERM\necho $$ > /tmp/ready\nwhile :; do sleep 1; done\n", 0755);
    return root
        .run(R"sh(. /opt/test/lib.sh
sh /etc/init.d/xmService start >/dev/null
await 100 "the stand-in to set its trap" '[ -s /tmp/ready ]'
pid=$(cat /var/run/xmService.pid)
{ sh /etc/init.d/xmService stop; echo "[$?]"
  [ -e /var/run/xmService.pid ] && echo pid-file-kept
  sh /etc/init.d/xmService restart; echo "[$?]"
  [ "$(cat /var/run/xmService.pid)" = "$pid" ] && kill -0 "$pid" && echo same-agent
} 2>&1 | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
)sh")
        .out;
}

TEST(SysvScript, AgentSlowToStopIsWaitedFor)
{
    EXPECT_EQ(stopAndRestart("sleep 2; exit 0"), "Stopping xmService..\nStopped\n[0]\n"
                                                 "Not running\nStarting xmService\n[0]\n");
}

TEST(SysvScript, AgentThatDoesNotStopIsLeftRunning)
{
    EXPECT_EQ(stopAndRestart(""),
              "Stopping xmService..\nNot stopped; may still be shutting down or shutdown may have failed\n[1]\n"
              "pid-file-kept\n"
              "Stopping xmService..\nNot stopped; may still be shutting down or shutdown may have failed\n"
              "Unable to stop, will not attempt to start\n[1]\n"
              "same-agent\n");
}

// A start or stop while another is under way, as the boot's rc and a
// package's script may run them. The first is held where it has looked
// and not yet acted: its first message goes to a pipe that is full until
// the second has ended or waits its turn (its flock). Taking turns, the
// second finds what the first did.
TEST(SysvScript, ActionsTakeTurns)
{
    struct Case {
        bool running;  // an agent runs before
        const char *first;
        const char *second;
        const char *said;  // every message, sorted
        const char *agents;
    } cases[] = {
        {false, "start", "start", "Already started\nStarting xmService\n", "1"},
        {false, "start", "stop", "Starting xmService\nStopped\nStopping xmService..\n", "0"},
        {true, "stop", "start", "Starting xmService\nStopped\nStopping xmService..\n", "1"},
        {true, "stop", "stop", "Not running\nStopped\nStopping xmService..\n", "0"},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
if [ "$RUNNING" = yes ]; then
  sh /etc/init.d/xmService start >/dev/null
  await_signal_wait "$(cat /var/run/xmService.pid)"
fi
mkfifo /tmp/held
exec 4<>/tmp/held
head -c 65536 /dev/zero >&4
sh /etc/init.d/xmService "$FIRST_ACTION" >/tmp/held 2>&1 4>&- &
await 120 "" 'grep -qs pipe_write /proc/$!/wchan'
sh /etc/init.d/xmService "$THEN_ACTION" >/tmp/said.2 2>&1 4>&- &
second=$!
await 120 "" "! grep -q '^State:[[:space:]]*[^Z]' /proc/$second/status 2>/dev/null || grep -qsx flock \$(sed 's|[0-9][0-9]*|/proc/&/comm|g' /proc/$second/task/$second/children)"
tr -d '\0' </tmp/held >/tmp/said.1 4>&- &
exec 4>&-
wait
cat /tmp/said.1 /tmp/said.2 | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/' | sort
echo --
if [ -e /var/run/xmService.pid ]; then
  await_signal_wait "$(cat /var/run/xmService.pid)"
fi
for p in /proc/[0-9]*; do in_signal_wait "${p#/proc/}" && echo; done | wc -l
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs},
                                         {"RUNNING", c.running ? "yes" : "no"},
                                         {"FIRST_ACTION", c.first},
                                         {"THEN_ACTION", c.second}});
        EXPECT_EQ(run.out, std::string(c.said) + "--\n" + c.agents + "\n")
            << c.first << ", then " << c.second << run.err;
    }
}

// The script that "install" writes for a hostile path: the shell reads its
// header and command line without running anything of the path, and
// "$cmd" starts exactly that executable.
TEST(SysvScript, HostilePathUnderDashAndBash)
{
    for (const HostilePath &hostile : kHostilePaths) {
        for (const char *shell : {"dash", "bash"}) {
            MachineRoot root;
            placeAgent(root, hostile.path);
            MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
exe=$(find /opt/h -type f)
"$exe" install 2>/dev/null
"$SH" /etc/init.d/xmService status; echo "[$?]"
"$SH" /etc/init.d/xmService start; echo "[$?]"
await_signal_wait "$(cat /var/run/xmService.pid)"
runs_executable "$(cat /var/run/xmService.pid)" "$exe" && echo same-executable
"$SH" /etc/init.d/xmService status; echo "[$?]"
"$SH" /etc/init.d/xmService stop | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
ls /root
)sh",
                                            {{"MAKE_RC_DIRS", kMakeRcDirs}, {"SH", shell}});
            EXPECT_EQ(run.out, "Stopped\n[1]\nStarting xmService\n[0]\nsame-executable\nRunning\n[0]\n"
                               "Stopping xmService..\nStopped\n")
                << hostile.name << ", " << shell;
            EXPECT_EQ(messages(root.read("/var/log/xmService.err")), (Lines{"Start xmService", "Stop xmService"}))
                << hostile.name << ", " << shell;
        }
    }
}

TEST(SysvInstall, LinksMadeAndOnlyOursRemoved)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
ln -s /etc/init.d/other /etc/rc3.d/S50xmService
/opt/xmservice/xmService install
for l in $LINKS; do echo "$l -> $(readlink "$l")"; done
echo mine > /etc/rc0.d/K02xmService.tmp; rm /etc/rc0.d/K02xmService; mv /etc/rc0.d/K02xmService.tmp /etc/rc0.d/K02xmService
/opt/xmservice/xmService uninstall
ls /etc/init.d; for l in $LINKS; do [ -e "$l" ] || [ -L "$l" ] && echo "kept $l"; done; true
)sh",
                                    {{"MAKE_RC_DIRS", kMakeRcDirs}, {"LINKS", kLinks}});
    EXPECT_EQ(run.out, "/etc/rc0.d/K02xmService -> /etc/init.d/xmService\n"
                       "/etc/rc1.d/K02xmService -> /etc/init.d/xmService\n"
                       "/etc/rc2.d/S50xmService -> /etc/init.d/xmService\n"
                       "/etc/rc3.d/S50xmService -> /etc/init.d/other\n"
                       "/etc/rc4.d/S50xmService -> /etc/init.d/xmService\n"
                       "/etc/rc5.d/S50xmService -> /etc/init.d/xmService\n"
                       "/etc/rc6.d/K02xmService -> /etc/init.d/xmService\n"
                       "kept /etc/rc0.d/K02xmService\n"
                       "kept /etc/rc3.d/S50xmService\n");
    EXPECT_EQ(messages(run.err), (Lines{"install Success", "uninstall Success"}));
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), "service xmService start\nservice xmService stop\n");
}

TEST(SysvInstall, RegistersWithAnInsservStandIn)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
cp /opt/stand-ins/eject /sbin/insserv
/opt/xmservice/xmService install
/opt/xmservice/xmService uninstall
)sh",
             {{"MAKE_RC_DIRS", kMakeRcDirs}});
    EXPECT_EQ(root.read("/var/log/stand-ins.log"),
              "insserv xmService\nservice xmService start\nservice xmService stop\ninsserv -r xmService\n");
    EXPECT_FALSE(root.exists("/etc/init.d/xmService"));
}

// Debian's own insserv, unpacked into the root (make check fetches it).
TEST(SysvInstall, RegistersWithTheRealInsserv)
{
    MachineRoot root;
    ASSERT_EQ(
        std::system(("dpkg-deb -x \"$(ls " XM_DEBS "/insserv_*.deb | head -1)\" '" + root.host("") + "'").c_str()), 0);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
mkdir -p /etc/rcS.d
/opt/xmservice/xmService install
grep TARGETS /etc/init.d/.depend.start; ls /etc/rc2.d /etc/rc0.d
/opt/xmservice/xmService uninstall
grep TARGETS /etc/init.d/.depend.start; ls -A /etc/rc2.d /etc/rc0.d /etc/init.d
)sh",
                                    {{"MAKE_RC_DIRS", kMakeRcDirs}});
    EXPECT_EQ(run.out,
              "TARGETS = xmService\n/etc/rc0.d:\nK01xmService\n\n/etc/rc2.d:\nS01xmService\n"
              "TARGETS =\n/etc/init.d:\n.depend.boot\n.depend.start\n.depend.stop\n\n/etc/rc0.d:\n\n/etc/rc2.d:\n");
    EXPECT_EQ(messages(run.err), (Lines{"install Success", "uninstall Success"}));
}

}  // namespace
