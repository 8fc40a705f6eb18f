#include "hostile_paths.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// The systemd unit the agent writes on a systemd machine; the choice cases and the systemd steps
// both check for it.
constexpr const char *kUnit = "/etc/systemd/system/xmService.service";

// A recording stand-in at /sbin/initctl that answers --version with text.
std::string initctlAnswering(const std::string &text)
{
    // The text goes inside printf's single quotes, so it must hold no single quote and no %
    // directive. The trailing newline lets a caller add further setup lines, as
    // SystemdOverUpstartTools does.
    return "cp /opt/stand-ins/initctl /sbin/initctl && printf '" + text + "\\n' > /etc/stand-ins/initctl.out\n";
}

struct Choice {
    const char *name;
    std::string setup;
    const char *word;
    std::string commands;  // what the stand-ins saw
    const char *definition;
};

// gtest prints a parameter in failure messages with this, so only the case's name shows, not its
// long setup.
void PrintTo(const Choice &choice, std::ostream *out)
{
    *out << choice.name;
}

class InitSystemChoice : public testing::TestWithParam<Choice> {};

TEST_P(InitSystemChoice, FirstTestThatPassesWins)
{
    const Choice &c = GetParam();
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/systemd/system /etc/init /etc/init.d
eval "$SETUP"
)sh",
             {{"SETUP", c.setup}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService "$WORD"
)sh",
                                    {{"WORD", c.word}});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), c.commands);
    if (c.definition != nullptr) {
        EXPECT_TRUE(root.exists(c.definition));
    }
}

// Together the expected logs fix the order of the tests. /run/systemd/system wins over Upstart's
// tools. An upgrade bridge alone picks Upstart without asking initctl. An initctl that does not
// answer as Upstart falls back to SysV's service. The name generator turns each name into the
// test's name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Machines, InitSystemChoice,
    testing::Values(Choice{"SystemdOverUpstartTools",
                           "mkdir -p /run/systemd/system; : > /sbin/upstart-udev-bridge\n" +
                               initctlAnswering("initctl (upstart 1.12.1)"),
                           "install",
                           "systemctl --version\nsystemctl enable xmService.service\nsystemctl daemon-reload\n"
                           "systemctl start xmService.service\n",
                           kUnit},
                    Choice{"UpstartBridge", ": > /sbin/upstart-udev-bridge\n", "install", "initctl start xmService\n",
                           "/etc/init/xmService.conf"},
                    Choice{"UpstartInitctl", initctlAnswering("initctl (upstart 1.12.1)"), "install",
                           "initctl --version\ninitctl --version\ninitctl --version\ninitctl start xmService\n",
                           "/etc/init/xmService.conf"},
                    Choice{"InitctlOfAnotherInit", initctlAnswering("initctl 2.0 (not upstart)"), "install",
                           "initctl --version\nservice xmService start\n", "/etc/init.d/xmService"},
                    Choice{"SysV", "", "install", "service xmService start\n", "/etc/init.d/xmService"},
                    // systemd's tools leave /run/systemd on machines it does not run.
                    Choice{"SysVWithSystemdsRunFolder", "mkdir -p /run/systemd/seats", "install",
                           "service xmService start\n", "/etc/init.d/xmService"},
                    // Past 64 KiB an answer is cut off, and counts as none.
                    Choice{"InitctlPrintingMegabytes",
                           "printf '#!/bin/sh\\necho \"initctl $*\" >> /var/log/stand-ins.log\\n"
                           "yes \"initctl (upstart 1.12.1)\" | head -c 4000000\\n' > /sbin/initctl; "
                           "chmod 755 /sbin/initctl\n",
                           "install", "initctl --version\nservice xmService start\n", "/etc/init.d/xmService"},
                    Choice{"VersionAskedOnceForTest", initctlAnswering("initctl 2.0"), "test", "initctl --version\n",
                           nullptr},
                    Choice{"VersionAskedOnceForAnyWord", initctlAnswering("initctl 2.0"), "no-such-word",
                           "initctl --version\n", nullptr}),
    [](const testing::TestParamInfo<Choice> &param) { return std::string(param.param.name); });

// With an initctl that answers as Upstart 0.6.5, the job must lack "kill signal INT" and must exec
// the agent's path in single quotes, on a line indented by four spaces.
TEST(Install, UpstartJobCarriesTheKillSignalRule)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init
cp /opt/stand-ins/initctl /sbin/initctl && echo 'initctl (upstart 0.6.5)' > /etc/stand-ins/initctl.out
/opt/xmservice/xmService install
)sh");
    std::string job = root.read("/etc/init/xmService.conf");
    EXPECT_EQ(job.find("kill signal INT"), std::string::npos);
    EXPECT_NE(job.find("    exec '/opt/xmservice/xmService'\n"), std::string::npos) << job;
}

// One step of a sequence, with the agent messages it must produce in order.
struct Step {
    const char *name;
    const char *script;  // shell lines run in the root
    Lines log;           // the agent's messages
};

// systemd machine: each step runs in the same root, in order.
TEST(Install, SystemdStepsAndTheirErrors)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system
)sh");
    // A failing enable still reports install Success. The second install finds the unit already
    // there and only starts it. With systemctl nowhere on PATH, both calls report the exec failure
    // and nothing reaches the log.
    const Step steps[] = {
        {"uninstall with nothing installed",
         "echo 5 > /etc/stand-ins/systemctl.status; xmService uninstall",
         {"stop error:exit status 5", "uninstall error:exit status 5", "uninstall Success"}},
        {"a failing enable keeps the unit",
         "echo 3 > /etc/stand-ins/systemctl.status; xmService install",
         {"install error:exit status 3", "start error:exit status 3", "install Success"}},
        {"install twice",
         "rm /etc/stand-ins/systemctl.status; xmService install",
         {"install error:Init already exists: /etc/systemd/system/xmService.service", "install Success"}},
        {"uninstall", "xmService uninstall", {"uninstall Success"}},
        {"no systemctl at all",
         "PATH=/nowhere /opt/xmservice/xmService install",
         {"install error:\"systemctl\" failed: No such file or directory",
          "start error:\"systemctl\" failed: No such file or directory", "install Success"}},
    };
    for (const Step &step : steps) {
        // Prepending /opt/xmservice lets a step name the agent bare. The last step instead sets
        // its own PATH for the agent alone.
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
PATH=/opt/xmservice:$PATH
eval "$STEP"
)sh",
                                        {{"STEP", step.script}});
        EXPECT_EQ(run.status, 0) << step.name;
        EXPECT_EQ(messages(run.err), step.log) << step.name;
    }
    // The unit is left by the last step, whose install writes it even though systemctl cannot be
    // found.
    EXPECT_TRUE(root.exists(kUnit));
    // The log spans all the steps: two lines for the failed uninstall, three for the install whose
    // enable fails (no daemon-reload follows it), one for the second install, and two for the
    // uninstall.
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), "systemctl stop xmService.service\n"
                                                   "systemctl disable xmService.service\n"
                                                   "systemctl --version\n"
                                                   "systemctl enable xmService.service\n"
                                                   "systemctl start xmService.service\n"
                                                   "systemctl start xmService.service\n"
                                                   "systemctl stop xmService.service\n"
                                                   "systemctl disable xmService.service\n");
}

TEST(Install, FailureMidwayLeavesNoFile)
{
    MachineRoot root;
    // The 4k tmpfs is filled first, and dd's own failure is silenced. The first listing must show
    // only fill, so no temporary is left behind. After fill is removed, the second install
    // succeeds. The two logs are copied to stderr last so their messages come in run order.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system
mount -t tmpfs -o size=4k tmpfs /etc/systemd/system
dd if=/dev/zero of=/etc/systemd/system/fill bs=1k count=64 2>/dev/null
/opt/xmservice/xmService install 2>/tmp/full.log
ls -A /etc/systemd/system
rm /etc/systemd/system/fill
/opt/xmservice/xmService install 2>/tmp/freed.log
ls -A /etc/systemd/system
cat /tmp/full.log >&2; cat /tmp/freed.log >&2
)sh");
    EXPECT_EQ(run.out, "fill\nxmService.service\n");
    // An install that cannot write its unit still ends with install Success after the error.
    EXPECT_EQ(messages(run.err),
              (Lines{"install error:write /etc/systemd/system/xmService.service: No space left on device",
                     "install Success", "install Success"}));
}

TEST(Install, ExecutablePathWithASpace)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system '/opt/my agent'
cp /opt/xmservice/xmService '/opt/my agent/'
'/opt/my agent/xmService' install
grep -E '^(Condition|Exec)' /etc/systemd/system/xmService.service
)sh");
    // Only ExecStart escapes the space, as \x20; the Condition line carries the path as it is.
    EXPECT_EQ(run.out, "ConditionFileIsExecutable=/opt/my agent/xmService\nExecStart=/opt/my\\x20agent/xmService\n");
}

// An upgrade replaces the file under a running agent, and the kernel then
// names its executable "PATH (deleted)": the definition names PATH, where
// the new one is. qemu-user answers for its program's /proc/self/exe
// itself, from the path it was started by, which no longer resolves: there
// only the suffix's absence is checked.
TEST(Install, FromAnExecutableDeletedWhileItRuns)
{
    MachineRoot root;
    // File descriptor 3 keeps the deleted executable open, so it can still be started through
    // /proc/self/fd/3 after rm.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system /opt/gone
cp /opt/xmservice/xmService /opt/gone/xmService
exec 3</opt/gone/xmService
rm /opt/gone/xmService
/proc/self/fd/3 install 2>/tmp/install.log
grep -hE '^(Condition|Exec)' /etc/systemd/system/xmService.service
)sh");
    if (agentIsEmulated()) {
        EXPECT_EQ(run.out.find("deleted"), std::string::npos) << run.out;
        return;
    }
    EXPECT_EQ(run.out, "ConditionFileIsExecutable=/opt/gone/xmService\nExecStart=/opt/gone/xmService\n");
    EXPECT_EQ(messages(root.read("/tmp/install.log")), Lines{"install Success"});
}

// A control character could end a line or a quote in any definition: every
// init system refuses such a path and writes nothing at all.
TEST(Install, RefusesAPathWithAControlCharacter)
{
    // The three machine kinds are each selected by their marker, or by none for SysV.
    struct Machine {
        const char *name;
        const char *setup;
    } machines[] = {
        {"systemd", "mkdir -p /run/systemd/system"},
        {"Upstart", ": > /sbin/upstart-udev-bridge"},
        {"SysV", ""},
    };
    // A directory name holding a control character, and how the error line shows it: each such
    // byte as \x and two lowercase hex digits.
    struct Case {
        std::string directory;
        const char *shown;  // as the log line writes it
    } cases[] = {
        {"a\nUser=nobody", "a\\x0aUser=nobody"}, {"tab\there", "tab\\x09here"}, {"cr\r", "cr\\x0d"},
        {"esc\x1b[1m", "esc\\x1b[1m"},           {"del\x7f", "del\\x7f"},
    };
    // Every folder where a definition or run-level link could land. find -mindepth 1 lists
    // anything inside them, so empty output means nothing was written.
    const char *definitions = "/etc/systemd/system /etc/init /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d "
                              "/etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d";
    for (const Machine &m : machines) {
        // A fresh root per machine, so one kind's folders and markers never affect another's
        // cases.
        MachineRoot root;
        root.run(R"sh(. /opt/test/lib.sh
# shellcheck disable=SC2086 # a list of folders
mkdir -p $DEFINITIONS
eval "$SETUP"
)sh",
                 {{"DEFINITIONS", definitions}, {"SETUP", m.setup}});
        for (const Case &c : cases) {
            placeAgent(root, "/opt/h/" + c.directory + "/xmService");
            MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
exe=$(find /opt/h -type f)
"$exe" install
# shellcheck disable=SC2086 # a list of folders
find $DEFINITIONS -mindepth 1
)sh",
                                            {{"DEFINITIONS", definitions}});
            EXPECT_EQ(run.out, "") << m.name << ", " << c.shown;
            // The refusal is followed by install Success, as with the other install errors.
            EXPECT_EQ(messages(run.err), (Lines{"install error:executable path holds a control character: /opt/h/" +
                                                    std::string(c.shown) + "/xmService",
                                                "install Success"}))
                << m.name << ", " << c.shown;
        }
    }
}

}  // namespace

namespace {

// One traced command word. calls is the comma-separated list of system calls to trace, shown is
// the grep -E pattern that selects summary lines, and order is the exact text those lines must
// form.
struct Durable {
    const char *name;
    std::string setup;
    const char *word;
    const char *calls;  // traced
    const char *shown;  // the summary's lines that the case looks at, as a grep -E pattern
    std::string order;
};

void PrintTo(const Durable &durable, std::ostream *out)
{
    *out << durable.name;
}

// Each parameter names its test case through PrintTo and the name generator, as with Choice.
class DurableOnceItSaysSo : public testing::TestWithParam<Durable> {};

// What a command word writes reaches the disk before it returns: the new
// file flushed before it is renamed into place and its folder after, and a
// registration's whole file system before the line that reports success.
TEST_P(DurableOnceItSaysSo, FlushesInOrder)
{
    MachineRoot root;
    // The agent's stderr goes to /tmp/agent.log, so the traced write to it marks when the success
    // line is written, and a flush listed before it happened first. sed replaces each temporary's
    // process number with PID so the expected text is the same on every run.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
# shellcheck disable=SC2086 # the command word and its operand
trace_calls /tmp/trace "$CALLS" /opt/xmservice/xmService $WORD 2>/tmp/agent.log
trace_summary /tmp/trace | sed -E 's/\.xm-[0-9]+/.xm-PID/g' | grep -E "$SHOWN"
)sh",
                                    {{"SETUP", GetParam().setup},
                                     {"CALLS", GetParam().calls},
                                     {"WORD", GetParam().word},
                                     {"SHOWN", GetParam().shown}});
    EXPECT_EQ(run.out, GetParam().order) << run.err;
}

// Ends in a newline so SysvUninstall can append its own install line to it.
const std::string kRunLevelFolders = "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d "
                                     "/etc/rc5.d /etc/rc6.d\n";

// For SetName, the pattern keeps calls on /etc/hostname and the fsync of /etc itself. The SysV
// install links S50 into run levels 2 to 5 and K02 into 0, 1 and 6, then one syncfs of /etc
// precedes the log line. The systemd install flushes the temporary, renames it over the unit, then
// flushes the folder and the file system, all before the log line.
INSTANTIATE_TEST_SUITE_P(
    CommandWords, DurableOnceItSaysSo,
    testing::Values(Durable{"SetName", "echo old > /etc/hostname", "set_name box",
                            "write,fsync,rename,renameat,renameat2", " /etc/hostname| /etc$",
                            "write /etc/hostname.xm-PID\n"
                            "fsync /etc/hostname.xm-PID\n"
                            "rename /etc/hostname.xm-PID /etc/hostname\n"
                            "fsync /etc\n"},
                    Durable{"SysvInstall", kRunLevelFolders, "install", "symlink,symlinkat,syncfs,write",
                            "^(symlink|syncfs|write /tmp/agent.log)",
                            "symlink /etc/init.d/xmService /etc/rc2.d/S50xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc3.d/S50xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc4.d/S50xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc5.d/S50xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc0.d/K02xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc1.d/K02xmService\n"
                            "symlink /etc/init.d/xmService /etc/rc6.d/K02xmService\n"
                            "syncfs /etc\n"
                            "write /tmp/agent.log\n"},
                    Durable{"SysvUninstall", kRunLevelFolders + "/opt/xmservice/xmService install 2>/dev/null\n",
                            "uninstall", "unlink,unlinkat,syncfs,write",
                            "^(unlink /etc/init.d/xmService|syncfs|write /tmp/agent.log)",
                            "unlink /etc/init.d/xmService\n"
                            "syncfs /etc\n"
                            "write /tmp/agent.log\n"},
                    Durable{"SystemdInstall", "mkdir -p /run/systemd/system /etc/systemd/system", "install",
                            "fsync,renameat2,syncfs,write", "^(fsync|renameat2|syncfs|write /tmp/agent.log)",
                            "fsync /etc/systemd/system/xmService.service.xm-PID\n"
                            "renameat2 /etc/systemd/system/xmService.service.xm-PID "
                            "/etc/systemd/system/xmService.service\n"
                            "fsync /etc/systemd/system\n"
                            "syncfs /etc\n"
                            "write /tmp/agent.log\n"}),
    [](const testing::TestParamInfo<Durable> &param) { return param.param.name; });

}  // namespace
