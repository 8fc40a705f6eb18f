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
for action in start status start stop status restart status force-reload bogus stop; do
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
                           "Stopped\n[3]\n"
                           "Not running\nStarting xmService\n[0]\n"
                           "Running\n[0]\n"
                           "Stopping xmService..\nStopped\nStarting xmService\n[0]\n"
                           "Usage: /etc/init.d/xmService {start|stop|restart|force-reload|status}\n[2]\n"
                           "Stopping xmService..\nStopped\n[0]\n")
            << shell;
        EXPECT_EQ(messages(root.read("/var/log/xmService.err")),
                  (Lines{"Start xmService", "Stop xmService", "Start xmService", "Stop xmService", "Start xmService",
                         "Stop xmService"}))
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
// (its trap action onTerm): a copy of bash, so that it runs the agent's
// executable, which runs what BASH_ENV names before it reads its standard
// input (/dev/null, as for any command run in the background). The output
// of stop, then restart. With quick, the script's sleeps return at once
// (quick_sleep) and their seconds are said: an agent that never stops has
// nothing to gain from a real wait.
std::string stopAndRestart(const std::string &onTerm, bool quick = false)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install
cp /bin/bash /opt/xmservice/xmService
)sh",
             {{"MAKE_RC_DIRS", kMakeRcDirs}});
    const std::string standIn = "case $BASH in /opt/xmservice/xmService) ;; *) return ;; esac\n"
                                "trap '" +
                                onTerm +
                                "' TERM\n"
                                "echo $$ > /tmp/ready\n"
                                "while :; do /bin/sleep 1; done\n";
    root.write("/tmp/stand-in.sh", standIn);
    return root
        .run(R"sh(. /opt/test/lib.sh
export BASH_ENV=/tmp/stand-in.sh
sh /etc/init.d/xmService start >/dev/null
await 100 "the stand-in to set its trap" '[ -s /tmp/ready ]'
[ -z "$QUICK" ] || quick_sleep
pid=$(cat /var/run/xmService.pid)
{ sh /etc/init.d/xmService stop; echo "[$?]"
  [ -e /var/run/xmService.pid ] && echo pid-file-kept
  sh /etc/init.d/xmService restart; echo "[$?]"
  [ "$(cat /var/run/xmService.pid)" = "$pid" ] && kill -0 "$pid" && echo same-agent
} 2>&1 | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
[ -z "$QUICK" ] || echo "slept $(grep -cx 1 /var/log/sleep.log) x 1 s, $(slept_ms) ms"
)sh",
             {{"QUICK", quick ? "1" : ""}})
        .out;
}

TEST(SysvScript, AgentSlowToStopIsWaitedFor)
{
    EXPECT_EQ(stopAndRestart("sleep 2; exit 0"), "Stopping xmService..\nStopped\n[0]\n"
                                                 "Not running\nStarting xmService\n[0]\n");
}

TEST(SysvScript, AgentThatDoesNotStopIsLeftRunning)
{
    EXPECT_EQ(stopAndRestart("", true),
              "Stopping xmService..\nNot stopped; may still be shutting down or shutdown may have failed\n[1]\n"
              "pid-file-kept\n"
              "Stopping xmService..\nNot stopped; may still be shutting down or shutdown may have failed\n"
              "Unable to stop, will not attempt to start\n[1]\n"
              "same-agent\n"
              "slept 20 x 1 s, 20000 ms\n");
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
            EXPECT_EQ(run.out, "Stopped\n[3]\nStarting xmService\n[0]\nsame-executable\nRunning\n[0]\n"
                               "Stopping xmService..\nStopped\n")
                << hostile.name << ", " << shell;
            EXPECT_EQ(messages(root.read("/var/log/xmService.err")), (Lines{"Start xmService", "Stop xmService"}))
                << hostile.name << ", " << shell;
        }
    }
}

// Plays a terminal, as apt does for dpkg: runs COMMAND through sh as the
// leader of a new session whose controlling terminal is a new
// pseudo-terminal, with SIGHUP ignored or at its default, and is the
// terminal's other end. Each STEP in turn: type:TEXT writes TEXT (\n is a
// line feed, \x03 ^C), await:CONDITION runs ". /opt/test/lib.sh; CONDITION" and ends the
// run where that fails, hangup closes the other end. Then it waits for the
// leader, for at most 60 s, and prints how it ended.
//   python3 /tmp/on-terminal.py ignore|default COMMAND [STEP...]
const char *const kOnTerminal = R"py(import os, pty, select, signal, subprocess, sys, time

hup, command, steps = sys.argv[1], sys.argv[2], sys.argv[3:]
# The root's own terminals, gone with its run.
if not os.path.exists("/dev/pts/ptmx"):
    os.makedirs("/dev/pts", exist_ok=True)
    subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,ptmxmode=0666", "devpts", "/dev/pts"], check=True)
if not os.path.lexists("/dev/ptmx"):
    os.symlink("pts/ptmx", "/dev/ptmx")
pid, master = pty.fork()
if pid == 0:
    for number in (signal.SIGPIPE, signal.SIGXFSZ, signal.SIGINT):
        signal.signal(number, signal.SIG_DFL)
    signal.signal(signal.SIGHUP, signal.SIG_IGN if hup == "ignore" else signal.SIG_DFL)
    os.execv("/bin/sh", ["sh", "-c", command])


def drain():
    while master is not None and select.select([master], [], [], 0)[0]:
        try:
            if not os.read(master, 4096):
                return
        except OSError:
            return


for step in steps:
    kind, _, text = step.partition(":")
    drain()
    if kind == "type":
        os.write(master, text.replace("\\n", "\n").replace("\\x03", "\x03").encode())
    elif kind == "await":
        sys.stdout.flush()
        if subprocess.run(["sh", "-c", ". /opt/test/lib.sh; " + text]).returncode != 0:
            sys.exit(1)
    elif kind == "hangup":
        os.close(master)
        master = None
for _ in range(600):
    drain()
    ended, status = os.waitpid(pid, os.WNOHANG)
    if ended:
        print("leader ended:", os.waitstatus_to_exitcode(status), flush=True)
        sys.exit(0)
    time.sleep(0.1)
print("the leader still runs after 60 s", flush=True)
sys.exit(1)
)py";

// A disc whose script records its runs and waits, for at most 60 s, until
// the test lets it end; then it lets the disc go.
void insertSlowDisc(const MachineRoot &root)
{
    root.insertExt2Disc({{"vantrel-init.sh", ". /opt/test/lib.sh\n"
                                             "echo begun >> /tmp/runs; echo $$ > /tmp/script.pid\n"
                                             "await 600 'the test to let the script end' '[ -e /tmp/go ]'\n"
                                             "echo ended >> /tmp/runs\n"
                                             "/opt/xmservice/xmService umount 2>/dev/null\n"}});
    root.write("/tmp/on-terminal.py", kOnTerminal);
}

// The starter's session ends while the disc's first run is under way: the
// terminal's hang-up reaches neither the agent nor the script, which runs
// to its end, and the agent goes on. A session leader that starts the
// service and exits, as dpkg does under apt (SIGHUP ignored) or a login's
// "exec /etc/init.d/xmService start" (at its default); and a job-control
// shell that starts it and is hung up.
TEST(SysvScript, StartersHangUpEndsNeitherAgentNorScript)
{
    struct Case {
        const char *name;
        const char *hup;
        const char *command;
        const char *steps;  // of on-terminal.py, one a line
        const char *leader;
    } cases[] = {
        {"a leader that ignores SIGHUP", "ignore",
         "sh /etc/init.d/xmService start >/dev/null; . /opt/test/lib.sh; await 300 '' '[ -s /tmp/script.pid ]'", "",
         "0"},
        {"a leader with SIGHUP at its default", "default",
         "sh /etc/init.d/xmService start >/dev/null; . /opt/test/lib.sh; await 300 '' '[ -s /tmp/script.pid ]'", "",
         "0"},
        {"a job-control shell, hung up", "default", "exec sh -i",
         "type:sh /etc/init.d/xmService start\\n\nawait:await 300 '' '[ -s /tmp/script.pid ]'\nhangup", "-1"},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        insertSlowDisc(root);
        MachineRoot::Run run =
            root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
IFS='
'
# shellcheck disable=SC2086 # a step a line
python3 /tmp/on-terminal.py "$HUP" "$COMMAND" $STEPS
unset IFS
script=$(cat /tmp/script.pid)
touch /tmp/go
await 100 "the script to end" "! [ -e /proc/$script ] || grep -qs '^State:.*Z' /proc/$script/status"
cat /tmp/runs
agent=$(cat /var/run/xmService.pid)
await_settled "$agent"
echo agent-lives
)sh",
                     {{"MAKE_RC_DIRS", kMakeRcDirs}, {"HUP", c.hup}, {"COMMAND", c.command}, {"STEPS", c.steps}});
        EXPECT_EQ(run.out, std::string("leader ended: ") + c.leader + "\nbegun\nended\nagent-lives\n")
            << c.name << run.err;
    }
}

// The agent run by hand in a job-control shell stays in that terminal's
// foreground: ^C ends it, logged as a stop.
TEST(SysvScript, InterruptEndsAnAgentRunByHand)
{
    MachineRoot root;
    root.write("/tmp/on-terminal.py", kOnTerminal);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
python3 /tmp/on-terminal.py default "exec sh -i" 'type:/opt/xmservice/xmService 2>/tmp/hand.log\n' "await:await 100 'the agent' 'pgrep -x xmService >/dev/null' && await_signal_wait \$(pgrep -x xmService)" \
  'type:\x03' "await:await 100 'the agent to end' '! pgrep -x xmService >/dev/null'" 'type:exit\n'
)sh");
    EXPECT_EQ(run.out, "leader ended: 0\n") << run.err;
    EXPECT_EQ(messages(root.read("/tmp/hand.log")), (Lines{"Start xmService", "Stop xmService"}));
}

// Started by a shell with job control, the agent is still what the PID
// file names: setsid had no group leader to fork from.
TEST(SysvScript, PidFileNamesTheAgentUnderJobControl)
{
    for (const char *shell : {"dash", "bash"}) {
        MachineRoot root;
        root.write("/tmp/on-terminal.py", kOnTerminal);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
python3 /tmp/on-terminal.py default "$SH -m /etc/init.d/xmService start"
agent=$(cat /var/run/xmService.pid)
await_signal_wait "$agent"
runs_executable "$agent" /opt/xmservice/xmService && echo names-the-agent
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs}, {"SH", shell}});
        EXPECT_EQ(run.out, "leader ended: 0\nnames-the-agent\n") << shell << run.err;
    }
}

// stop signals the agent alone: the script under way runs to its end.
TEST(SysvScript, StopLeavesARunningScriptAlone)
{
    MachineRoot root;
    insertSlowDisc(root);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
sh /etc/init.d/xmService start >/dev/null
await 300 "the script to begin" '[ -s /tmp/script.pid ]'
script=$(cat /tmp/script.pid)
sh /etc/init.d/xmService stop | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
kill -0 "$script" && echo script-runs
touch /tmp/go
await 100 "the script to end" "! [ -e /proc/$script ] || grep -qs '^State:.*Z' /proc/$script/status"
cat /tmp/runs
)sh",
                                    {{"MAKE_RC_DIRS", kMakeRcDirs}});
    EXPECT_EQ(run.out, "Stopping xmService..\nStopped\nscript-runs\nbegun\nended\n") << run.err;
    EXPECT_EQ(messages(root.read("/var/log/xmService.err")), (Lines{"Start xmService", "Stop xmService"}));
}

// Whatever the caller's umask, the script's own files are root's alone to
// write (root's stop kills whatever the PID file names), also where an
// earlier start left them writable by others; the agent keeps the umask.
TEST(SysvScript, OwnFilesAreRootsWhateverTheUmask)
{
    struct Case {
        const char *umask;
        bool leftWritable;  // an earlier start left the files mode 0666
        const char *modes;  // PID file, .log, .err, lock; the agent's umask
    } cases[] = {
        {"0000", false, "644 644 644 600 0000\n"},
        {"0077", false, "600 600 600 600 0077\n"},
        {"0022", true, "644 644 644 600 0022\n"},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        MachineRoot::Run run = root.run(
            R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
if [ "$LEFT_WRITABLE" = yes ]; then
  for f in /var/run/xmService.pid /var/log/xmService.log /var/log/xmService.err; do install -m 666 /dev/null "$f"; done
fi
umask "$UMASK"
sh /etc/init.d/xmService start >/dev/null
agent=$(cat /var/run/xmService.pid)
await_signal_wait "$agent"
echo "$(stat -c %a /var/run/xmService.pid /var/log/xmService.log /var/log/xmService.err /var/run/xmService.lock | xargs)" \
  "$(sed -n 's/^Umask:[[:space:]]*//p' "/proc/$agent/status")"
)sh",
            {{"MAKE_RC_DIRS", kMakeRcDirs}, {"UMASK", c.umask}, {"LEFT_WRITABLE", c.leftWritable ? "yes" : "no"}});
        EXPECT_EQ(run.out, c.modes) << c.umask << run.err;
    }
}

// Where the log cannot be opened, the shell's own complaint still reaches
// the caller, after the script has taken its lock.
TEST(SysvScript, StartThatCannotOpenItsLogSaysWhy)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
rm -rf /var/log
sh /etc/init.d/xmService start 2>/tmp/said; echo "[$?]"
grep -c /var/log/xmService.log /tmp/said
)sh",
                                    {{"MAKE_RC_DIRS", kMakeRcDirs}});
    EXPECT_EQ(run.out, "Starting xmService\nUnable to start, see /var/log/xmService.log and /var/log/xmService.err\n"
                       "[1]\n1\n")
        << run.err;
}

// A PID file that names no agent: another process that has since been
// given the number a crash left there (a sleep), or no process at all.
// Nothing counts it as the agent: status says Stopped, with 1 for the file
// left; stop signals nothing; start starts the agent and names it.
TEST(SysvScript, PidFileThatNamesNoAgent)
{
    struct Case {
        const char *name;
        const char *leave;  // writes the PID file; $other, a process to leave alone
        const char *said;   // by "other" checks, where there is one
    } cases[] = {
        {"another process", "/usr/bin/sleep 600 &\nother=$!\necho \"$other\" >/var/run/xmService.pid", "other lives\n"},
        {"an agent killed",
         "/opt/xmservice/xmService 2>/dev/null &\nkilled=$!\nawait_signal_wait \"$killed\"\n"
         "echo \"$killed\" >/var/run/xmService.pid\nkill -KILL \"$killed\"\nwait \"$killed\"",
         ""},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
other=
eval "$LEAVE"
lives() { [ -z "$other" ] || { kill -0 "$other" && echo "other lives"; }; }
sh /etc/init.d/xmService status; echo "[$?]"
sh /etc/init.d/xmService stop; echo "[$?]"
lives
sh /etc/init.d/xmService start; echo "[$?]"
agent=$(cat /var/run/xmService.pid)
[ "$agent" != "$other" ] && runs_executable "$agent" /opt/xmservice/xmService && echo names-the-agent
await_signal_wait "$agent"
sh /etc/init.d/xmService status; echo "[$?]"
sh /etc/init.d/xmService stop | sed 's/^\(Stopping xmService\.\.\)\.*$/\1/'
lives
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs}, {"LEAVE", c.leave}});
        EXPECT_EQ(run.out,
                  std::string("Stopped\n[1]\nNot running\n[0]\n") + c.said +
                      "Starting xmService\n[0]\nnames-the-agent\nRunning\n[0]\nStopping xmService..\nStopped\n" +
                      c.said)
            << c.name << run.err;
    }
}

// The script run in a chroot whose /run is the machine's, as an image
// build may bind it: the machine's agent, which the chroot's PID file
// names, runs an executable that reads as the chroot's own path (the
// kernel names a file out of the chroot's reach from the top), yet it is
// not the chroot's agent.
TEST(SysvScript, ChrootsScriptLeavesTheMachinesAgentAlone)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
sh /etc/init.d/xmService start >/dev/null
agent=$(cat /var/run/xmService.pid)
await_signal_wait "$agent"
j=/tmp/chroot
mkdir -p $j/proc $j/run $j/usr $j/etc/init.d $j/var $j/dev
for dir in bin lib lib32 lib64 libx32; do if [ -L /$dir ]; then cp -P /$dir $j/; fi; done
mount --bind /usr $j/usr
mount --bind /run $j/run
ln -s /run $j/var/run
mount -t proc proc $j/proc
: >$j/dev/null
mount --bind /dev/null $j/dev/null
sed "s|^cmd=.*|cmd='$HOST/opt/xmservice/xmService'|" /etc/init.d/xmService >$j/etc/init.d/xmService
chroot $j sh /etc/init.d/xmService status; echo "[$?]"
chroot $j sh /etc/init.d/xmService stop; echo "[$?]"
in_signal_wait "$agent" && echo agent-lives
)sh",
                                    {{"MAKE_RC_DIRS", kMakeRcDirs}, {"HOST", root.host("")}});
    EXPECT_EQ(run.out, "Stopped\n[1]\nNot running\n[0]\nagent-lives\n") << run.err;
}

// An agent's file that cannot run: the start says so, and fails.
TEST(SysvScript, StartOfAnAgentThatCannotRunFails)
{
    struct Case {
        const char *name;
        const char *spoil;
    } cases[] = {
        {"moved away", "mv /opt/xmservice/xmService /opt/xmservice/moved"},
        {"not executable", "chmod 644 /opt/xmservice/xmService"},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
eval "$SPOIL"
sh /etc/init.d/xmService start; echo "[$?]"
sh /etc/init.d/xmService status; echo "[$?]"
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs}, {"SPOIL", c.spoil}});
        EXPECT_EQ(run.out,
                  "Starting xmService\nUnable to start, see /var/log/xmService.log and /var/log/xmService.err\n"
                  "[1]\nStopped\n[1]\n")
            << c.name << run.err;
    }
}

// A setsid slow to run, before its call and again before it runs its
// command, holds until the start sleeps in a wait of its own (a sleep that
// was not there at its last look), has returned, or a second has passed:
// two such holds stay inside the start's bound, fifty looks a tenth of a
// second apart, however slowly the machine runs. The start returns only
// once the agent leads its own session, out of reach of its starter's
// terminal, and runs the agent's executable.
TEST(SysvScript, StartReturnsOnceTheAgentLeadsItsSession)
{
    for (const char *shell : {"dash", "bash"}) {
        MachineRoot root;
        root.write("/tmp/hold.sh", R"sh(# shellcheck shell=sh
# The start's shell, as the setsid it ran first saw it.
: "${starter:=$PPID}"
export starter
start_sleeps() {
    children=$(cat "/proc/$starter/task/$starter/children" 2>/dev/null)
    for child in $children; do
        if [ "$(cat "/proc/$child/comm" 2>/dev/null)" = sleep ] && [ "$child" != "$(cat /tmp/seen 2>/dev/null)" ]; then
            echo "$child" >/tmp/seen
            return 0
        fi
    done
    return 1
}
start_returned() {
    ! [ -e "/proc/$starter" ] || grep -qs '^State:.*Z' "/proc/$starter/status"
}
# Centiseconds since boot.
now() {
    read -r up _ </proc/uptime
    echo "${up%.*}${up#*.}"
}
deadline=$(($(now) + 100))
until start_sleeps || start_returned || [ "$(now)" -ge "$deadline" ]; do
    sleep 0.05
done
)sh");
        root.write("/opt/stand-ins/setsid",
                   "#!/bin/sh\n. /tmp/hold.sh\n"
                   "exec /usr/bin/setsid /bin/sh -c '. /tmp/hold.sh; exec \"$@\"' sh \"$@\"\n",
                   0755);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
"$SH" /etc/init.d/xmService start; echo "[$?]"
agent=$(cat /var/run/xmService.pid)
[ "$(sed 's/.*) //' "/proc/$agent/stat" | cut -d' ' -f4)" = "$agent" ] && echo leads-its-session
runs_executable "$agent" /opt/xmservice/xmService && echo runs-the-agent
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs}, {"SH", shell}});
        EXPECT_EQ(run.out, "Starting xmService\n[0]\nleads-its-session\nruns-the-agent\n") << shell << run.err;
    }
}

// Another user holds a lock on every file of the script's that it can
// open: start and stop take their turns without waiting for it.
TEST(SysvScript, NobodysLockDelaysNoAction)
{
    for (const char *action : {"start", "stop"}) {
        MachineRoot root;
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$MAKE_RC_DIRS"
/opt/xmservice/xmService install 2>/dev/null
if [ "$ACTION" = stop ]; then
  sh /etc/init.d/xmService start >/dev/null
  await_signal_wait "$(cat /var/run/xmService.pid)"
fi
for f in /etc/init.d/xmService /var/run/xmService.lock; do
  setpriv --reuid=65534 --regid=65534 --clear-groups flock -s "$f" sleep 600 2>/dev/null &
  locker=$!
  await 100 "nobody to lock $f or fail" "grep -q 'FLOCK.* $locker ' /proc/locks || ! [ -e /proc/$locker ] || grep -qs '^State:.*Z' /proc/$locker/status"
done
grep -c FLOCK /proc/locks
sh /etc/init.d/xmService "$ACTION" >/tmp/said 2>&1 &
run=$!
await 300 "the $ACTION to end (it said: \$(cat /tmp/said))" "! [ -e /proc/$run ] || grep -qs '^State:.*Z' /proc/$run/status"
wait "$run"; echo "[$?]"
)sh",
                                        {{"MAKE_RC_DIRS", kMakeRcDirs}, {"ACTION", action}});
        EXPECT_EQ(run.out, "1\n[0]\n") << action << run.err;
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
