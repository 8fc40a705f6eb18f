#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const char *const kRefused = "set_name error:invalid host name: it must be 1 to 64 letters, digits, '-', '_' or '.'";

// Which files exist before, and what each holds after "set_name box".
TEST(SetName, WritesTheFilesThatExist)
{
    struct Case {
        const char *name;
        const char *network;   // nullptr: absent
        const char *hostname;  // nullptr: absent
        const char *networkAfter;
        const char *hostnameAfter;
    } cases[] = {
        {"both", "NETWORKING=no\nHOSTNAME=old\nGATEWAY=10.1.1.1\n", "old\n",
         "NETWORKING=yes\nHOSTNAME=box\nGATEWAY=10.1.1.1\n", "box\n"},
        {"network only", "HOSTNAME=old\n", nullptr, "NETWORKING=yes\nHOSTNAME=box\n", nullptr},
        {"hostname only", nullptr, "old\nsecond line\n", nullptr, "box\n"},
        {"neither", nullptr, nullptr, nullptr, nullptr},
    };
    MachineRoot root;
    for (const Case &c : cases) {
        root.run("rm -rf /etc/sysconfig /etc/hostname");
        if (c.network != nullptr)
            root.write("/etc/sysconfig/network", c.network);
        if (c.hostname != nullptr)
            root.write("/etc/hostname", c.hostname);
        for (int time = 0; time < 2; time++) {  // twice gives the same as once
            MachineRoot::Run run = root.run("umask 022; /opt/xmservice/xmService set_name box");
            EXPECT_EQ(run.status, 0) << c.name;
            EXPECT_EQ(run.err, "") << c.name;
        }
        EXPECT_EQ(root.exists("/etc/sysconfig/network"), c.networkAfter != nullptr) << c.name;
        EXPECT_EQ(root.exists("/etc/hostname"), c.hostnameAfter != nullptr) << c.name;
        if (c.networkAfter != nullptr) {
            EXPECT_EQ(root.read("/etc/sysconfig/network"), c.networkAfter) << c.name;
        }
        if (c.hostnameAfter != nullptr) {
            EXPECT_EQ(root.read("/etc/hostname"), c.hostnameAfter) << c.name;
            EXPECT_EQ(root.run("stat -c %a /etc/hostname").out, "644\n") << c.name;  // 0666 less the umask
        }
        EXPECT_EQ(root.run("ls -A /etc/sysconfig /etc | grep -c xm-").out, "0\n") << c.name;
    }
}

TEST(SetName, RefusesUnsafeNamesAndTouchesNothing)
{
    MachineRoot root;
    root.write("/etc/sysconfig/network", "HOSTNAME=old\n");
    root.write("/etc/hostname", "old\n");
    const std::string names[] = {"",
                                 "'$(touch /root/owned)'",
                                 "'a b'",
                                 "'a;b'",
                                 "'a`id`'",
                                 "\"$(printf 'a\\nb')\"",
                                 "a/b",
                                 "$(printf 'caf\\303\\251')",
                                 std::string(65, 'x')};
    for (const std::string &name : names) {
        MachineRoot::Run run = root.run("/opt/xmservice/xmService set_name " + name);
        EXPECT_EQ(run.status, 0) << name;
        EXPECT_EQ(messages(run.err), Lines{kRefused}) << name;
    }
    EXPECT_EQ(root.read("/etc/sysconfig/network"), "HOSTNAME=old\n");
    EXPECT_EQ(root.read("/etc/hostname"), "old\n");
    EXPECT_FALSE(root.exists("/root/owned"));
}

TEST(SetName, FaultsLeaveTheOldFile)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;
        const char *error;
    } cases[] = {
        {"read-only /etc", "mount --bind /etc /etc && mount -o remount,bind,ro /etc",
         "set_name error:open /etc/hostname: Read-only file system"},
        {"full file system",
         "mount -t tmpfs -o size=8k tmpfs /etc && echo old > /etc/hostname && "
         "(dd if=/dev/zero of=/etc/fill bs=1k count=64 2>/dev/null; true)",
         "set_name error:write /etc/hostname: No space left on device"},
    };
    for (const Case &c : cases) {
        root.write("/etc/hostname", "old\n");
        MachineRoot::Run run =
            root.run(std::string(c.setup) + "\n/opt/xmservice/xmService set_name box-with-a-longer-name-than-fits\n"
                                            "cat /etc/hostname; ls -A /etc | grep -c xm-");
        EXPECT_EQ(run.out, "old\n0\n") << c.name;
        EXPECT_EQ(messages(run.err), Lines{c.error}) << c.name;
    }
}

// A network file that cannot be read as a whole file is left as it is,
// and so is /etc/hostname; the time and memory limits turn a regression
// (a blocked open, an endless read) into a failure instead of a hang.
// 256 MiB for the agent. A sanitizer's agent (linked dynamically) maps
// terabytes of shadow memory at start, which an address-space limit would
// refuse, so its allocator's own limit stands in.
const char *const kMemoryLimit = "if ldd /opt/xmservice/xmService >/dev/null 2>&1; then\n"
                                 "  export ASAN_OPTIONS=malloc_limit_mb=256\n"
                                 "else\n"
                                 "  ulimit -v 262144\n"
                                 "fi\n";

TEST(SetName, NetworkFileThatIsNotARegularFile)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;
        const char *kind;  // what stat says of it afterwards
    } cases[] = {
        {"FIFO", "mkfifo /etc/sysconfig/network", "fifo\n"},
        {"link to /dev/zero", "ln -s /dev/zero /etc/sysconfig/network", "character special file\n"},
        {"directory", "mkdir /etc/sysconfig/network", "directory\n"},
    };
    for (const Case &c : cases) {
        root.run("rm -rf /etc/sysconfig && mkdir /etc/sysconfig && echo old > /etc/hostname");
        MachineRoot::Run run = root.run(std::string(c.setup) + "\n" + kMemoryLimit +
                                        "timeout 10 /opt/xmservice/xmService set_name box; echo status=$?\n"
                                        "stat -L -c %F /etc/sysconfig/network; cat /etc/hostname\n"
                                        "ls -A /etc/sysconfig /etc | grep -c xm-\n");
        EXPECT_EQ(run.out, std::string("status=0\n") + c.kind + "old\n0\n") << c.name;
        EXPECT_EQ(messages(run.err), Lines{"set_name error:read /etc/sysconfig/network: not a regular file"}) << c.name;
    }
}

// Shell lines that link the network file to the /proc/PID/cmdline, of
// exactly $1 bytes, of a sleep: a file whose size says 0 and whose reads
// fill the agent's buffer whole, so that they land on the bound itself.
const std::string kCmdlineOfSize =
    std::string("cmdline_of() {\n"
                "  size=$1; n=$(($1 - 10)); set --\n"
                "  while [ $n -gt 65536 ]; do\n"
                "    set -- \"$@\" \"$(head -c 65535 /dev/zero | tr '\\0' 0)\"; n=$((n - 65536))\n"
                "  done\n"
                "  sleep 600 \"$@\" \"$(head -c $((n - 1)) /dev/zero | tr '\\0' 0)\" &\n") +
    await("[ \"$(wc -c < /proc/$!/cmdline)\" = $size ]", 100, "the sleep's cmdline") +
    "  ln -s /proc/$!/cmdline /etc/sysconfig/network\n"
    "}\n";

const char *const kTooLarge = "set_name error:read /etc/sysconfig/network: larger than 1048576 bytes";

struct NetworkFileCase {
    const char *name;
    std::string setup;
    Lines expected;
    const char *after;  // the network file's size (links followed), then /etc/hostname
};

void expectNetworkFileCases(const std::vector<NetworkFileCase> &cases)
{
    MachineRoot root;
    for (const NetworkFileCase &c : cases) {
        root.run("rm -rf /etc/sysconfig && mkdir /etc/sysconfig && echo old > /etc/hostname");
        MachineRoot::Run run = root.run(c.setup + "\n" + kMemoryLimit +
                                        "timeout 30 /opt/xmservice/xmService set_name box; echo status=$?\n"
                                        "stat -L -c %s /etc/sysconfig/network\n"
                                        "cat /etc/hostname; ls -A /etc/sysconfig /etc | grep -c xm-\n");
        EXPECT_EQ(run.out, std::string("status=0\n") + c.after + "0\n") << c.name;
        EXPECT_EQ(messages(run.err), c.expected) << c.name;
    }
}

// Settings are a few lines: a file past 1 MiB is refused before it is held
// whole.
TEST(SetName, NetworkFileLargerThanSettings)
{
    expectNetworkFileCases({
        {"1 GiB, sparse", "truncate -s 1G /etc/sysconfig/network", {kTooLarge}, "1073741824\nold\n"},
        {"one byte past the bound",
         "head -c 1048577 /dev/zero | tr '\\0' a > /etc/sysconfig/network",
         {kTooLarge},
         "1048577\nold\n"},
        {"at the bound", "head -c 1048576 /dev/zero | tr '\\0' a > /etc/sysconfig/network", {}, "1048605\nbox\n"},
    });
}

// Whatever its size says, the read itself stops one byte past the bound.
TEST(SetName, NetworkFileWhoseSizeSaysNothing)
{
    expectNetworkFileCases({
        {"a /proc file, whose size says 0", "ln -s /proc/kallsyms /etc/sysconfig/network", {kTooLarge}, "0\nold\n"},
        {"a /proc file one byte past the bound", kCmdlineOfSize + "cmdline_of 1048577", {kTooLarge}, "0\nold\n"},
        {"a /proc file at the bound", kCmdlineOfSize + "cmdline_of 1048576", {}, "1048605\nbox\n"},
    });
}

TEST(SetName, RacingRunsLeaveOneWholeContent)
{
    MachineRoot root;
    root.write("/etc/sysconfig/network", "GATEWAY=10.0.0.1\n");
    MachineRoot::Run run =
        root.run("for i in $(seq 100); do\n"
                 "  /opt/xmservice/xmService set_name first & /opt/xmservice/xmService set_name second-name; wait\n"
                 "  cat /etc/sysconfig/network\n"
                 "done | sort | uniq -c | awk '{print $2}'");
    EXPECT_EQ(run.out, "GATEWAY=10.0.0.1\nHOSTNAME=first\nHOSTNAME=second-name\nNETWORKING=yes\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(root.run("cat /etc/sysconfig/network | wc -l; ls -A /etc/sysconfig").out, "3\nnetwork\n");
}

// Calls at the same time leave what some order of them would: both files
// name the one host of the last, each file whole. The calls are serialised
// whether or not /run can hold their lock.
TEST(SetName, RacingRunsNameOneHostInBothFiles)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;
    } cases[] = {
        {"/run", ""},
        {"a read-only /run", "mount -t tmpfs -o ro tmpfs /run"},
        {"no /run", "rm -rf /run"},
    };
    for (const Case &c : cases) {
        root.write("/etc/sysconfig/network", "GATEWAY=10.0.0.1\n");
        root.write("/etc/hostname", "old\n");
        MachineRoot::Run run =
            root.run(std::string(c.setup) +
                     "\nfor trial in 1 2 3; do\n"
                     "  for i in $(seq 30); do /opt/xmservice/xmService set_name host-$i & done; wait\n"
                     "  name=$(cat /etc/hostname)\n"
                     "  expected=$(printf 'NETWORKING=yes\\nHOSTNAME=%s\\nGATEWAY=10.0.0.1' \"$name\")\n"
                     "  if [ \"$(cat /etc/sysconfig/network)\" = \"$expected\" ] && echo \"$name\" | grep -qx "
                     "'host-[0-9]*' && [ $(wc -l < /etc/hostname) = 1 ]; then echo one-host\n"
                     "  else echo \"hostname $name; network $(cat /etc/sysconfig/network)\"; fi\n"
                     "done\n"
                     "ls -A /etc /etc/sysconfig | grep -c xm-\n");
        EXPECT_EQ(run.out, "one-host\none-host\none-host\n0\n") << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

}  // namespace
