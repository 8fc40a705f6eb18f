#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(CommandTable, MatchesWholeWordsOnly)
{
    MachineRoot root;
    struct Case {
        const char *arguments;
        Lines expected;
    } cases[] = {
        {"test", {"testing: false"}},
        {"test operand extra more", {"testing: false"}},
        {"TEST", {}},
        {"Test", {}},
        {"'test '", {}},
        {"tes", {}},
        {"bogus", {}},
        {"''", {}},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "/opt/xmservice/xmService $ARGUMENTS"
)sh",
                                        {{"ARGUMENTS", c.arguments}});
        EXPECT_EQ(run.status, 0) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_EQ(messages(run.err), c.expected) << c.arguments;
    }
}

TEST(TestWord, AnswersForTheDiscInTheDrive)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;  // shell lines run inside the root first
        std::string disc;   // raw content for /dev/cdrom, unless setup made it
        bool expected;
    } cases[] = {
        {"no drive", "rm -f /dev/cdrom", "", false},
        {"empty drive", "", "", false},
        {"script marker", "", "abc vantrel-init def", true},
        {"name marker split by a line feed", "", "xim\nora", true},
        {"only a capitalised name", "", "Ximora", false},
        {"dangling link", "rm -f /dev/cdrom; ln -s /nowhere /dev/cdrom", "", false},
        {"a directory", "rm -f /dev/cdrom; mkdir /dev/cdrom", "", false},
        {"unreadable", "chmod 000 /dev/cdrom", "ximora", true},  // root reads it all the same
    };
    for (const Case &c : cases) {
        root.run(R"sh(. /opt/test/lib.sh
rm -rf /dev/cdrom
)sh");
        root.write("/dev/cdrom", c.disc);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
/opt/xmservice/xmService test
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(messages(run.err), Lines{std::string("testing: ") + (c.expected ? "true" : "false")}) << c.name;
    }
}

const char *const kTest = R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService test
)sh";

TEST(TestWord, SizeLimitOnARealDevice)
{
    MachineRoot root;
    std::string justUnder(10485759 - 6, 'a');
    root.write("/dev/cdrom", justUnder + "ximora");
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: true"});
    root.write("/dev/cdrom", justUnder + "ximora" + "a");
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: false"});
    root.run(R"sh(. /opt/test/lib.sh
truncate -s 4G /dev/cdrom && printf ximora | dd of=/dev/cdrom bs=1 seek=100 conv=notrunc 2>/dev/null
)sh");
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: false"});
}

// A drive is asked of its tray before it is read, and opened so that the
// open itself does not close an open tray (which would pull an ejected disc
// back in): what the agent asks the kernel, as strace shows it. /dev/null
// stands in for the drive: a device that opens and has no answer.
TEST(TestWord, AsksTheDriveWithoutClosingItsTray)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -f /dev/cdrom
ln -s /dev/null /dev/cdrom
strace -qq -e trace=open,openat,ioctl -o /tmp/trace /opt/xmservice/xmService test 2>/dev/null
flags=$(sed -n 's/^open[a-z]*(.*"\/dev\/cdrom", \([A-Z_|]*\).*/\1/p' /tmp/trace)
echo "opened: $(echo "$flags" | tr '|' '\n' | grep -cx O_NONBLOCK) of $(echo "$flags" | grep -c .) non-blocking"
echo "asked: $(grep -c '^ioctl([0-9]*, CDROM_DRIVE_STATUS' /tmp/trace)"
)sh");
    EXPECT_EQ(run.out, "opened: 1 of 1 non-blocking\nasked: 1\n") << root.read("/tmp/trace");
}

// A real drive is a block device, and one is asked before it is read: with
// its tray open or no disc it is not read at all (a read would close the
// tray), with a disc it is. A loop device holding a provisioning disc
// stands in for the drive, its answers given by drive_stand_in; without
// it, the loop device's own answer (an error: EINVAL, or ENOTTY on some
// kernels) leaves the read to decide.
TEST(TestWord, AsksABlockDeviceBeforeItReadsIt)
{
    struct Case {
        const char *tray;  // "": the loop device's own answer
        const char *expected;
        const char *reads;
    };
    const Case cases[] = {
        {"open", "testing: false", "0"},
        {"empty", "testing: false", "0"},
        {"disc", "testing: true", "1"},
        {"", "testing: true", "1"},
    };
    MachineRoot root;
    root.standInDrive();
    root.insertExt2Disc({{"vantrel-init.sh", "echo hello\n"}});
    root.recordCat();
    root.run(R"sh(. /opt/test/lib.sh
mv /dev/cdrom /tmp/disc.img
)sh");
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
trap detach_loops EXIT
loop=$(attach_loop /tmp/disc.img) || exit 1
ln -sfn "$loop" /dev/cdrom
: > /var/log/cat.log
: > /var/log/drive.log
if [ -n "$TRAY" ]; then
  echo "$TRAY" > /tmp/tray
  /opt/test/drive_stand_in /tmp/tray /var/log/drive.log /opt/xmservice/xmService test
  echo "asked: $(drive_answers "$TRAY")"
else
  trace_calls /tmp/trace ioctl /opt/xmservice/xmService test
  echo "asked: $(grep -c 'CDROM_DRIVE_STATUS.* = -1 E' /tmp/trace)"
fi
echo "reads: $(disc_reads)"
)sh",
                                        {{"TRAY", c.tray}});
        EXPECT_EQ(messages(run.err), Lines{c.expected}) << c.tray;
        EXPECT_EQ(run.out, std::string("asked: 1\nreads: ") + c.reads + "\n") << c.tray << run.err;
    }
}

TEST(TestWord, RecognisesAnExt2DiscWithTheScript)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo hello\n"}});
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: true"});
}

// What a command word starts, it waits for: once it is done, the root holds
// only its own first process and this script.
TEST(CommandWords, LeaveNoProcessBehind)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d
)sh");
    root.write("/dev/cdrom", "ximora");
    root.write("/etc/hostname", "old\n");
    for (const char *word : {"test", "umount", "set_name box", "install", "uninstall", "no-such-word"}) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
# shellcheck disable=SC2086 # the word and its operand
/opt/xmservice/xmService $WORD 2>/dev/null
for p in /proc/[0-9]*; do [ "$p" = "/proc/$$" ] || cat "$p/comm"; done
)sh",
                                        {{"WORD", word}});
        EXPECT_EQ(run.out, "machine-root\n") << word;
    }
}

#ifdef XM_AGENT_DYNAMIC
// memcheck follows the allocator only in a dynamic executable: the same
// agent, linked so. The loop task runs until the process ends, so its
// thread's own blocks are only "possibly lost" at exit; those are not shown.
TEST(Memcheck, NoErrorNoLeak)
{
    MachineRoot root;
    ASSERT_EQ(std::system(("cp '" XM_AGENT_DYNAMIC "' '" + root.host("/opt/xmservice/xmService") + "'").c_str()), 0);
    root.write("/etc/hostname", "old\n");
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
# Split into words where it is used: behind &, a function would run in a
# subshell, and $! would be that subshell's pid, not valgrind's.
memcheck="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --show-leak-kinds=definite,indirect /opt/xmservice/xmService"
$memcheck test; echo status=$?
$memcheck set_name box; echo status=$?
$memcheck 2>/tmp/agent.log & agent=$!
await 300 "" '[ -s /root/runs ]'
stop_service
)sh");
    EXPECT_EQ(run.out, "status=0\nstatus=0\nstatus=0\n");
    EXPECT_EQ(messages(run.err), Lines{"testing: true"});
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
    EXPECT_EQ(root.read("/etc/hostname"), "box\n");
}
#endif

}  // namespace

namespace {

struct Launcher {
    const char *name;
    const char *path;  // inside the root; empty: the agent is started directly
};

void PrintTo(const Launcher &launcher, std::ostream *out)
{
    *out << launcher.name;
}

// Programs that change what the agent inherits, then exec their arguments.
void installLaunchers(const MachineRoot &root)
{
    root.write("/opt/launch/sigchld-ignored", "#!/bin/bash\ntrap '' CHLD\nexec \"$@\"\n", 0755);
    root.write("/opt/launch/small-stack", "#!/bin/sh\nulimit -s 64\nexec \"$@\"\n", 0755);
    // A stack as large as these limits allow would not fit in the address
    // space. A sanitizer's agent (linked dynamically) maps terabytes of
    // shadow memory at start, and qemu-user reserves the guest's whole
    // stack and its own translation buffer there, so neither can start
    // under them: the native release agent's runs have these limits.
    const std::string onlyNative =
        agentIsEmulated() ? "#!/bin/sh\nexec \"$@\"\n" : "#!/bin/sh\nldd \"$1\" >/dev/null 2>&1 && exec \"$@\"\n";
    root.write("/opt/launch/huge-stack", onlyNative + "ulimit -s 1000000000\nexec \"$@\"\n", 0755);
    root.write("/opt/launch/small-address-space", onlyNative + "ulimit -v 9000\nexec \"$@\"\n", 0755);
    ASSERT_EQ(std::system(("cp '" XM_OLD_KERNEL "' '" + root.host("/opt/launch/old-kernel") + "'").c_str()), 0);
}

// Whatever the agent inherits, each outcome is the one it has when an init
// system starts it.
class Launched : public testing::TestWithParam<Launcher> {};

TEST_P(Launched, CommandWords)
{
    MachineRoot root;
    installLaunchers(root);
    const char *const failingCat = "printf x > /dev/cdrom; printf '#!/bin/sh\\nprintf ximora; exit 1\\n' > "
                                   "/opt/stand-ins/cat; chmod 755 /opt/stand-ins/cat\n";
    const char *const failingSystemd = "mkdir -p /run/systemd/system /etc/systemd/system; "
                                       "echo 1 > /etc/stand-ins/systemctl.status\n";
    struct Case {
        const char *name;
        std::string setup;
        const char *word;
        Lines expected;
        const char *check;  // shell lines whose output follows the status
        const char *checked;
    } cases[] = {
        {"a disc", "printf 'abc ximora' > /dev/cdrom", "test", {"testing: true"}, "", ""},
        // A recording cat: without a drive no shell may start.
        {"no drive",
         "cp /opt/stand-ins/eject /opt/stand-ins/cat",
         "test",
         {"testing: false"},
         "/bin/cat /var/log/stand-ins.log 2>/dev/null",
         ""},
        {"cat fails after the marker", failingCat, "test", {"testing: false"}, "", ""},
        {"set_name", "echo old > /etc/hostname", "set_name box", {}, "cat /etc/hostname", "box\n"},
        {"enable fails",
         failingSystemd,
         "install",
         {"install error:exit status 1", "start error:exit status 1", "install Success"},
         "cat /var/log/stand-ins.log",
         "systemctl --version\nsystemctl enable xmService.service\nsystemctl start xmService.service\n"},
        {"disable fails",
         std::string(failingSystemd) + ": > /etc/systemd/system/xmService.service",
         "uninstall",
         {"stop error:exit status 1", "uninstall error:exit status 1", "uninstall Success"},
         "ls /etc/systemd/system",
         "xmService.service\n"},
        {"SysV install",
         "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d",
         "install",
         {"install Success"},
         "ls /etc/init.d /etc/rc2.d; cat /var/log/stand-ins.log",
         "/etc/init.d:\nxmService\n\n/etc/rc2.d:\nS50xmService\nservice xmService start\n"},
        {"umount", "", "umount", {"umount success"}, "cat /var/log/stand-ins.log", "eject \n"},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run =
            root.run(R"sh(. /opt/test/lib.sh
rm -rf /run/systemd /etc/systemd /etc/init.d /etc/rc?.d /etc/stand-ins/* \
  /opt/stand-ins/cat /dev/cdrom /var/log/stand-ins.log /etc/hostname
eval "$SETUP"
# shellcheck disable=SC2086 # no launcher is no word; the word and its operand
$LAUNCHER /opt/xmservice/xmService $WORD
echo status=$?
eval "$CHECK"
)sh",
                     {{"SETUP", c.setup}, {"LAUNCHER", GetParam().path}, {"WORD", c.word}, {"CHECK", c.check}});
        EXPECT_EQ(run.out, std::string("status=0\n") + c.checked) << c.name;
        EXPECT_EQ(messages(run.err), c.expected) << c.name;
    }
}

TEST_P(Launched, ServiceCycleRunsTheDiscScript)
{
    MachineRoot root;
    installLaunchers(root);
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
# shellcheck disable=SC2086 # no launcher is no word
start_service $LAUNCHER
await 600 "" '[ -s /root/runs ]'
cat /root/runs
grep -q '^State:.*[RS]' "/proc/$agent/status" && echo running
stop_service
)sh",
                                    {{"LAUNCHER", GetParam().path}});
    EXPECT_EQ(run.out, "run\nrunning\nstatus=0\n");
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
}

INSTANTIATE_TEST_SUITE_P(Inheritance, Launched,
                         testing::Values(Launcher{"Plain", ""},
                                         Launcher{"SigchldIgnored", "/opt/launch/sigchld-ignored"},
                                         Launcher{"SmallStack", "/opt/launch/small-stack"},
                                         Launcher{"HugeStack", "/opt/launch/huge-stack"},
                                         Launcher{"SmallAddressSpace", "/opt/launch/small-address-space"},
                                         // Every system call newer than Linux 2.6.32 answers ENOSYS.
                                         Launcher{"OldKernel", "/opt/launch/old-kernel"}),
                         [](const testing::TestParamInfo<Launcher> &param) { return std::string(param.param.name); });

// Started with standard streams closed, the agent holds the null device
// there: nothing it opens later can take their numbers.
TEST(StandardStreams, ClosedOnesAreFilled)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService <&- >&- 2>&- &
agent=$!
await_signal_wait "$agent" 300
for fd in 0 1 2; do readlink "/proc/$agent/fd/$fd"; done
stop_service
)sh");
    // Under qemu-user the kernel hands the emulator its program's file open
    // in the lowest free descriptor (binfmt's flag O), and the program
    // inherits it: there the agent never starts with 0 closed.
    std::string in = agentIsEmulated() ? "/opt/xmservice/xmService\n" : "/dev/null\n";
    EXPECT_EQ(run.out, in + "/dev/null\n/dev/null\nstatus=0\n");
}

// A log whose reader has gone loses its lines; the work goes on.
TEST(StandardStreams, LogWithoutReader)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system; : > /etc/systemd/system/xmService.service
)sh");
    // A pipe that nobody reads: its reading end is closed before the agent starts.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkfifo /tmp/log
# shellcheck disable=SC2094 # both ends of the one FIFO
exec 4<>/tmp/log 5>/tmp/log 4<&-
/opt/xmservice/xmService install 2>&5; echo status=$?
cat /var/log/stand-ins.log
)sh");
    // The start follows the logged failure of the install.
    EXPECT_EQ(run.out, "status=0\nsystemctl start xmService.service\n");
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// The agent under a limit that its parent set (ulimit $LIMIT), run through
// a pipe: the pipe, unlike a file, is under no file-size limit, and shows
// what of a child reached the agent's own streams. A regression ends at the
// timeout.
const char *const kLimited = R"sh(. /opt/test/lib.sh
eval "$SETUP"
# shellcheck disable=SC2016 # expanded by the limited shell
(timeout 30 sh -c 'ulimit $LIMIT; /opt/xmservice/xmService $WORD; echo status=$?' 2>&1 >&3 3>&- | cat > /tmp/err) 3>&1 | cat > /tmp/out
cat /tmp/err >&2; cat /tmp/out
if [ -n "$LISTED" ]; then ls -A "$LISTED"; fi
)sh";

// With too few descriptors left for a child's streams the child runs
// nothing: the caller takes its failure path, and no byte of the child's
// reaches the agent's streams.
TEST(Limits, ChildStreamsThatCannotBeSetUp)
{
    MachineRoot root;
    struct Case {
        const char *limit;
        const char *word;
        Lines expected;
    } cases[] = {
        {"-n 8", "test", {"testing: false"}},
        {"-n 9", "test", {"testing: false"}},
        {"-n 6", "umount", {"umount success"}},
        {"-n 8", "umount", {"umount success"}},
    };
    root.write("/opt/stand-ins/umount", "#!/bin/sh\necho umount complains >&2\nexit 1\n", 0755);
    for (const Case &c : cases) {
        root.write("/dev/cdrom", "the disc's own bytes: ximora\n");
        MachineRoot::Run run =
            root.run(kLimited, {{"SETUP", ""}, {"LIMIT", c.limit}, {"WORD", c.word}, {"LISTED", ""}});
        EXPECT_EQ(run.out, "status=0\n") << c.limit << " " << c.word;
        EXPECT_EQ(messages(run.err), c.expected) << c.limit << " " << c.word;
    }
}

// A FIFO is read as a file is: its one writer meets the one reader, cat.
TEST(Limits, FifoAtTheDriveWithAOneShotWriter)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -f /dev/cdrom; mkfifo /dev/cdrom
printf 'vantrel-init\n' > /dev/cdrom &
timeout 30 /opt/xmservice/xmService test; echo status=$?
)sh");
    EXPECT_EQ(run.out, "status=0\n");
    EXPECT_EQ(messages(run.err), Lines{"testing: true"});
}

// A write past the file-size limit fails with EFBIG: the failure is logged
// and no temporary file is left. A log line that cannot be written is lost.
TEST(Limits, FileSize)
{
    MachineRoot root;
    const char *const sysv = "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d "
                             "/etc/rc6.d\n";
    struct Case {
        const char *name;
        std::string setup;
        const char *limit;
        const char *word;
        Lines expected;
        const char *listed;  // the folder whose files follow the status
        const char *files;
    } cases[] = {
        {"set_name",
         "echo old > /etc/hostname",
         "-f 0",
         "set_name web-01",
         {"set_name error:write /etc/hostname: File too large"},
         "/etc",
         "alternatives\ndefault\ngroup\ngshadow\nhostname\nlocaltime\nlogin.defs\npasswd\nshadow\nskel\n"
         "stand-ins\n"},
        // The stand-ins, whose record is a file, die of the limit themselves.
        {"systemd install",
         "mkdir -p /run/systemd/system /etc/systemd/system",
         "-f 0",
         "install",
         {"install error:write /etc/systemd/system/xmService.service: File too large", "start error:signal: SIGXFSZ",
          "install Success"},
         "/etc/systemd/system",
         ""},
        {"SysV install",
         sysv,
         "-f 1",
         "install",
         {"install error:write /etc/init.d/xmService: File too large", "install Success"},
         "/etc/init.d",
         ""},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -rf /etc/hostname /run/systemd /etc/systemd /etc/init.d /etc/rc?.d /var/log/stand-ins.log
)sh");
        run = root.run(kLimited, {{"SETUP", c.setup}, {"LIMIT", c.limit}, {"WORD", c.word}, {"LISTED", c.listed}});
        EXPECT_EQ(run.out, std::string("status=0\n") + c.files) << c.name;
        EXPECT_EQ(messages(run.err), c.expected) << c.name;
    }
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
echo old > /etc/hostname
sh -c 'ulimit -f 0; exec /opt/xmservice/xmService set_name web-01 2>/tmp/log'
echo status=$?; wc -c < /tmp/log; cat /etc/hostname; find /etc -maxdepth 1 -name "*xm-*" | wc -l
)sh");
    EXPECT_EQ(run.out, "status=0\n0\nold\n0\n");
}

// PATH entries that cannot hold the tool are passed over, as the shell
// passes them.
TEST(Limits, PathEntriesThatAreNoDirectory)
{
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
ln -s /loop /loop
)sh");
    const std::string tooLong = "/" + std::string(5000, 'a');
    const char *const sysv = "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d "
                             "/etc/rc6.d";
    struct Case {
        const char *name;
        std::string entries;  // put before the root's PATH
        const char *setup;
        const char *called;
    } cases[] = {
        {"a loop, systemd", "/loop", "mkdir -p /run/systemd/system /etc/systemd/system",
         "systemctl --version\nsystemctl enable xmService.service\nsystemctl daemon-reload\n"
         "systemctl start xmService.service\n"},
        {"a loop, SysV", "/loop", sysv, "service xmService start\n"},
        {"a name too long, then a loop", tooLong + ":/loop/bin", sysv, "service xmService start\n"},
        // The shell goes past a file that it may not run; so does the agent.
        {"a systemctl it may not run", "/tmp/not-run",
         "mkdir -p /run/systemd/system /etc/systemd/system /tmp/not-run\n"
         "printf '#!/bin/sh\\nexit 0\\n' >/tmp/not-run/systemctl; chmod 644 /tmp/not-run/systemctl",
         "systemctl --version\nsystemctl enable xmService.service\nsystemctl daemon-reload\n"
         "systemctl start xmService.service\n"},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -rf /run/systemd /etc/systemd /etc/init.d /etc/rc?.d /var/log/stand-ins.log
eval "$SETUP"
PATH=$ENTRIES:$PATH /opt/xmservice/xmService install
echo status=$?; cat /var/log/stand-ins.log
)sh",
                                        {{"SETUP", c.setup}, {"ENTRIES", c.entries}});
        EXPECT_EQ(run.out, std::string("status=0\n") + c.called) << c.name;
        EXPECT_EQ(messages(run.err), Lines{"install Success"}) << c.name;
    }
}

// With no PATH at all the init systems' tools are looked for on root's
// usual path, whose sbin folders hold them. A PATH that is set, even to
// nothing, is the caller's choice.
TEST(Environment, NoPathFindsTheSbinTools)
{
    MachineRoot root({.writableUsr = true});
    root.run(R"sh(. /opt/test/lib.sh
cp /opt/stand-ins/service /usr/sbin/service
)sh");
    const char *const sysv = "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d "
                             "/etc/rc6.d";
    const char *const upstart = "mkdir -p /etc/init; cp /opt/stand-ins/initctl /sbin/initctl\n"
                                "echo 'initctl (upstart 1.12.1)' > /etc/stand-ins/initctl.out";
    const char *const notFound = "\"service\" failed: No such file or directory";
    struct Case {
        const char *name;
        const char *setup;
        const char *environment;  // what the agent is started under
        Lines expected;
        const char *called;  // what the stand-ins were asked
    } cases[] = {
        {"SysV, no environment",
         sysv,
         "env -i",
         {"install Success", "uninstall Success"},
         "service xmService start\nservice xmService stop\n"},
        {"SysV, PATH unset",
         sysv,
         "env -u PATH",
         {"install Success", "uninstall Success"},
         "service xmService start\nservice xmService stop\n"},
        {"Upstart, no environment",
         upstart,
         "env -i",
         {"install Success", "uninstall Success"},
         "initctl --version\ninitctl --version\ninitctl --version\ninitctl start xmService\n"
         "initctl --version\ninitctl stop xmService\n"},
        {"SysV, an empty PATH",
         sysv,
         "env PATH=",
         {std::string("start error:") + notFound, "install Success", std::string("stop error:") + notFound,
          "uninstall Success"},
         ""},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -rf /etc/init /etc/init.d /etc/rc?.d /sbin/initctl /etc/stand-ins/* /var/log/stand-ins.log
eval "$SETUP"
cd /
# shellcheck disable=SC2086 # env and its options
$ENVIRONMENT /opt/xmservice/xmService install
# shellcheck disable=SC2086 # the same
$ENVIRONMENT /opt/xmservice/xmService uninstall
echo status=$?; cat /var/log/stand-ins.log 2>/dev/null
)sh",
                                        {{"SETUP", c.setup}, {"ENVIRONMENT", c.environment}});
        EXPECT_EQ(run.out, std::string("status=0\n") + c.called) << c.name;
        EXPECT_EQ(messages(run.err), c.expected) << c.name;
    }
}

// Log lines carry the machine's own time, as date shows it: a zone half
// an hour off every whole-hour zone, so neither UTC nor a wrong hour passes.
TEST(Environment, LogTimesAreTheMachinesLocalTime)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -f /etc/localtime
ln -s /usr/share/zoneinfo/Asia/Kolkata /etc/localtime
date +%z
before=$(date '+%Y/%m/%d %H:%M')
/opt/xmservice/xmService test 2>/tmp/log
after=$(date '+%Y/%m/%d %H:%M')
logged=$(cut -c1-16 /tmp/log)
if [ "$logged" = "$before" ] || [ "$logged" = "$after" ]; then echo local; else echo "logged $logged, date said $before"; fi
)sh");
    EXPECT_EQ(run.out, "+0530\nlocal\n");
}

// Whatever umask the agent inherits, what it makes has its described mode
// less that umask, and never write permission for group or others: root
// runs, sources or mounts on each of these. The disc's script runs with
// the agent's own umask.
TEST(Environment, UmaskNeverLetsOthersWrite)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "umask > /root/umask\n"}});
    // A script that anyone may write, as a disc made elsewhere may hold it.
    root.run(R"sh(. /opt/test/lib.sh
mkdir /tmp/disc && mount /dev/cdrom /tmp/disc && chmod 0777 /tmp/disc/vantrel-init.sh && umount /tmp/disc
)sh");
    struct Case {
        const char *umask;
        const char *file;       // the mode of a file made as 0666
        const char *directory;  // of a directory, and of the mode-0777 script's copy
    } cases[] = {
        {"0000", "644", "755"},
        {"0002", "644", "755"},
        {"0005", "640", "750"},
        {"0077", "600", "700"},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
# shellcheck disable=SC2114 # the root's own
rm -rf /etc/systemd /etc/init /etc/init.d /etc/rc?.d /etc/hostname /etc/sysconfig /mnt /root/vantrel-init.sh /root/umask
)sh");
        run = root.run(R"sh(. /opt/test/lib.sh
umask "$UMASK"
mkdir -p /run/systemd/system /etc/systemd/system; /opt/xmservice/xmService install 2>/dev/null
rm -rf /run/systemd; : > /sbin/upstart-udev-bridge; mkdir -p /etc/init
/opt/xmservice/xmService install 2>/dev/null; rm /sbin/upstart-udev-bridge
mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d
/opt/xmservice/xmService install 2>/dev/null
# Files of root's alone before: replaced, they take the described mode.
mkdir -p /etc/sysconfig; echo old > /etc/hostname; echo HOSTNAME=old > /etc/sysconfig/network
chmod 600 /etc/hostname /etc/sysconfig/network; /opt/xmservice/xmService set_name box
start_service
await 120 "" '[ -s /root/umask ]'
kill -TERM "$agent"; wait "$agent"; umount /mnt/cdrom
stat -c '%n %a' /etc/systemd/system/xmService.service /etc/init/xmService.conf /etc/init.d/xmService \
  /etc/hostname /etc/sysconfig/network /mnt /mnt/cdrom /root/vantrel-init.sh
cat /root/umask
)sh",
                       {{"UMASK", c.umask}});
        const std::string f = c.file;
        const std::string d = c.directory;
        EXPECT_EQ(run.out, "/etc/systemd/system/xmService.service " + f + "\n/etc/init/xmService.conf " + f +
                               "\n/etc/init.d/xmService 755\n/etc/hostname " + f + "\n/etc/sysconfig/network " + f +
                               "\n/mnt " + d + "\n/mnt/cdrom " + d + "\n/root/vantrel-init.sh " + d + "\n" + c.umask +
                               "\n")
            << "umask " << c.umask;
    }
}

}  // namespace

namespace {

// Whatever the address space, a command word ends with status 0. The one
// exception is below the agent's control: a static agent given too little
// dies of SIGSEGV before its own code runs. A sanitizer's agent cannot
// start under any such limit; the release agent's run checks this.
TEST(Limits, AllocationFailureEndsNoRunAbnormally)
{
    MachineRoot root;
    root.write("/dev/cdrom", "ximora");
    root.write("/etc/hostname", "old\n");
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
ldd /opt/xmservice/xmService >/dev/null 2>&1 && exit 0
for kib in $(seq 1000 100 6000); do
  for word in test 'set_name box' umount; do
    sh -c "ulimit -v $kib; exec /opt/xmservice/xmService $word" 2>/dev/null
    status=$?
    [ $status = 0 ] || [ $status = 139 ] || echo "$kib KiB, $word: $status"
  done
done
)sh");
    EXPECT_EQ(run.out, "");
}

}  // namespace
