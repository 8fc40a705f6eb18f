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
        root.run(R"sh(. /opt/test/lib.sh
rm -rf /etc/sysconfig /etc/hostname
)sh");
        if (c.network != nullptr)
            root.write("/etc/sysconfig/network", c.network);
        if (c.hostname != nullptr)
            root.write("/etc/hostname", c.hostname);
        for (int time = 0; time < 2; time++) {  // twice gives the same as once
            MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
umask 022; /opt/xmservice/xmService set_name box
)sh");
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
            // 0666 less the umask
            EXPECT_EQ(root.run(R"sh(. /opt/test/lib.sh
stat -c %a /etc/hostname
)sh")
                          .out,
                      "644\n")
                << c.name;
        }
        EXPECT_EQ(root.run(R"sh(. /opt/test/lib.sh
find /etc/sysconfig /etc -maxdepth 1 -name "*xm-*" | wc -l
)sh")
                      .out,
                  "0\n")
            << c.name;
    }
}

// Process numbers repeat from boot to boot: a temporary left under the
// agent's own number (1, as the first process of a fresh namespace) is no
// file to write into. Longer than the new content and open to all, it
// leaves neither its tail nor its mode; a link, nothing written through it.
TEST(SetName, LeftoverOfItsOwnNumberIsNotWrittenInto)
{
    struct Case {
        const char *name;
        const char *plant;
    } cases[] = {
        {"a longer file open to all", "head -c 4096 /dev/zero | tr '\\0' x > \"$1\"; chmod 666 \"$1\""},
        {"a link", "ln -s /etc/elsewhere \"$1\""},
    };
    MachineRoot root;
    for (const Case &c : cases) {
        root.write("/etc/sysconfig/network", "HOSTNAME=old\n");
        root.write("/etc/hostname", "old\n");
        root.write("/etc/elsewhere", "keep\n");
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
umask 022
plant() { eval "$PLANT"; }
plant /etc/hostname.xm-1
plant /etc/sysconfig/network.xm-1
unshare --pid --fork /opt/xmservice/xmService set_name box; echo "status=$?"
stat -c '%a %h %F' /etc/hostname /etc/sysconfig/network
find /etc /etc/sysconfig -maxdepth 1 -name "*.xm-*" | wc -l
)sh",
                                        {{"PLANT", c.plant}});
        EXPECT_EQ(run.out, "status=0\n644 1 regular file\n644 1 regular file\n0\n") << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(root.read("/etc/hostname"), "box\n") << c.name;
        EXPECT_EQ(root.read("/etc/sysconfig/network"), "NETWORKING=yes\nHOSTNAME=box\n") << c.name;
        EXPECT_EQ(root.read("/etc/elsewhere"), "keep\n") << c.name;
    }
}

// The lock that keeps two runs from mixing their files is root's alone:
// were another user able to open it, they could hold it with flock and
// keep every set_name waiting.
TEST(SetName, NobodyElseCanHoldItsLock)
{
    MachineRoot root;
    root.write("/etc/hostname", "old\n");
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService set_name first 2>/dev/null
lock=/run/xmService-hostname.lock
stat -c %a "$lock"
setpriv --reuid=65534 --regid=65534 --clear-groups flock "$lock" sleep 300 2>/dev/null &
holder=$!
# Either nobody could not open it, or nobody holds it now.
await 100 "" "! kill -0 $holder 2>/dev/null || ! flock -n $lock true"
timeout 30 /opt/xmservice/xmService set_name box
echo "status=$?"
kill "$holder" 2>/dev/null
cat /etc/hostname
)sh");
    EXPECT_EQ(run.out, "600\nstatus=0\nbox\n");
    EXPECT_EQ(messages(run.err), Lines{});
}

// However the lock file came to be (under a umask of 0, left open to all
// or to a group, left by another user), another user can hold it neither
// then nor after: set_name does not wait on them, and the file it leaves
// is root's alone. Both lock paths: /run's, and /etc's where /run cannot
// hold it.
TEST(SetName, LockFileIsRootsAloneHoweverItCameToBe)
{
    struct Case {
        const char *name;
        const char *plant;  // "$1" is the lock's path
    } cases[] = {
        {"made under umask 0", ":"},
        {"left open to all", ": > \"$1\"; chmod 666 \"$1\""},
        {"left open to a group", ": > \"$1\"; chgrp 65534 \"$1\"; chmod 660 \"$1\""},
        {"left by another user", ": > \"$1\"; chown 65534 \"$1\"; chmod 600 \"$1\""},
    };
    struct Place {
        const char *lock;
        const char *setup;
    } places[] = {
        {"/run/xmService-hostname.lock", ":"},
        {"/etc/.xmService-hostname.lock", "mount -t tmpfs -o ro tmpfs /run"},
    };
    MachineRoot root;
    for (const Place &p : places) {
        for (const Case &c : cases) {
            root.write("/etc/hostname", "old\n");
            MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
plant() { eval "$PLANT"; }
rm -f "$LOCK"
plant "$LOCK"
setpriv --reuid=65534 --regid=65534 --clear-groups flock -s "$LOCK" sleep 300 2>/dev/null &
holder=$!
await 100 "nobody to lock $LOCK or fail" "grep -q 'FLOCK.* $holder ' /proc/locks || ! [ -e /proc/$holder ] || grep -qs '^State:.*Z' /proc/$holder/status"
umask 0
timeout 30 /opt/xmservice/xmService set_name box
echo "status=$?"
stat -c '%a %U %G' "$LOCK"
setpriv --reuid=65534 --regid=65534 --groups=65534 sh -c ': < "$1"' sh "$LOCK" 2>/dev/null && echo "nobody can open it"
kill "$holder" 2>/dev/null
cat /etc/hostname
)sh",
                                            {{"SETUP", p.setup}, {"PLANT", c.plant}, {"LOCK", p.lock}});
            EXPECT_EQ(run.out, "status=0\n600 root root\nbox\n") << c.name << " at " << p.lock;
            EXPECT_EQ(messages(run.err), Lines{}) << c.name << " at " << p.lock;
        }
    }
}

// Whatever another left at the lock's path, set_name neither waits on it
// nor writes through it, and still names the host.
TEST(SetName, LockPathHoldingSomethingElse)
{
    struct Case {
        const char *name;
        const char *setup;
    } cases[] = {
        {"a FIFO", "mkfifo /run/xmService-hostname.lock"},
        {"a link", "ln -s /etc/made-through-the-link /run/xmService-hostname.lock"},
    };
    for (const Case &c : cases) {
        MachineRoot root;
        root.write("/etc/hostname", "old\n");
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
timeout 30 /opt/xmservice/xmService set_name box
echo "status=$?"
cat /etc/hostname
ls /etc/made-through-the-link 2>/dev/null
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.out, "status=0\nbox\n") << c.name;
        EXPECT_EQ(messages(run.err), Lines{}) << c.name;
    }
}

TEST(SetName, RefusesUnsafeNamesAndTouchesNothing)
{
    MachineRoot root;
    root.write("/etc/sysconfig/network", "HOSTNAME=old\n");
    root.write("/etc/hostname", "old\n");
    // Shell words, as the agent's caller would write them.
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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "/opt/xmservice/xmService set_name $NAME"
)sh",
                                        {{"NAME", name}});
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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
/opt/xmservice/xmService set_name box-with-a-longer-name-than-fits
cat /etc/hostname; find /etc -maxdepth 1 -name "*xm-*" | wc -l
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.out, "old\n0\n") << c.name;
        EXPECT_EQ(messages(run.err), Lines{c.error}) << c.name;
    }
}

// A network file that cannot be read as a whole file is left as it is,
// and so is /etc/hostname; the time and memory limits turn a regression
// (a blocked open, an endless read) into a failure instead of a hang.
// 256 MiB for the agent (limit_agent_memory of tests/root-lib.sh).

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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
rm -rf /etc/sysconfig && mkdir /etc/sysconfig && echo old > /etc/hostname
eval "$SETUP"
limit_agent_memory 256
timeout 10 /opt/xmservice/xmService set_name box; echo status=$?
stat -L -c %F /etc/sysconfig/network; cat /etc/hostname
find /etc/sysconfig /etc -maxdepth 1 -name "*xm-*" | wc -l
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.out, std::string("status=0\n") + c.kind + "old\n0\n") << c.name;
        EXPECT_EQ(messages(run.err), Lines{"set_name error:read /etc/sysconfig/network: not a regular file"}) << c.name;
    }
}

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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
# cmdline_of SIZE: links the network file to the /proc/PID/cmdline, of
# exactly SIZE bytes, of a sleep: a file whose size says 0 and whose reads
# fill the agent's buffer whole, so that they land on the bound itself.
cmdline_of() {
  size=$1; n=$(($1 - 10)); set --
  while [ $n -gt 65536 ]; do
    set -- "$@" "$(head -c 65535 /dev/zero | tr '\0' 0)"; n=$((n - 65536))
  done
  sleep 600 "$@" "$(head -c $((n - 1)) /dev/zero | tr '\0' 0)" &
  await 100 "the sleep's cmdline" "[ \"\$(wc -c < /proc/\$!/cmdline)\" = $size ]"
  ln -s /proc/$!/cmdline /etc/sysconfig/network
}
rm -rf /etc/sysconfig && mkdir /etc/sysconfig && echo old > /etc/hostname
eval "$SETUP"
limit_agent_memory 256
timeout 30 /opt/xmservice/xmService set_name box; echo status=$?
stat -L -c %s /etc/sysconfig/network
cat /etc/hostname; find /etc/sysconfig /etc -maxdepth 1 -name "*xm-*" | wc -l
)sh",
                                        {{"SETUP", c.setup}});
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
        {"a /proc file one byte past the bound", "cmdline_of 1048577", {kTooLarge}, "0\nold\n"},
        {"a /proc file at the bound", "cmdline_of 1048576", {}, "1048605\nbox\n"},
    });
}

TEST(SetName, RacingRunsLeaveOneWholeContent)
{
    MachineRoot root;
    root.write("/etc/sysconfig/network", "GATEWAY=10.0.0.1\n");
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
for _ in $(seq 100); do
  /opt/xmservice/xmService set_name first & /opt/xmservice/xmService set_name second-name; wait
  cat /etc/sysconfig/network
done | sort | uniq -c | awk '{print $2}'
)sh");
    EXPECT_EQ(run.out, "GATEWAY=10.0.0.1\nHOSTNAME=first\nHOSTNAME=second-name\nNETWORKING=yes\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(root.run(R"sh(. /opt/test/lib.sh
wc -l < /etc/sysconfig/network; ls -A /etc/sysconfig
)sh")
                  .out,
              "3\nnetwork\n");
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
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
for _ in 1 2 3; do
  for i in $(seq 30); do /opt/xmservice/xmService set_name "host-$i" & done; wait
  name=$(cat /etc/hostname)
  expected=$(printf 'NETWORKING=yes\nHOSTNAME=%s\nGATEWAY=10.0.0.1' "$name")
  if [ "$(cat /etc/sysconfig/network)" = "$expected" ] && echo "$name" | grep -qx 'host-[0-9]*' && [ "$(wc -l < /etc/hostname)" = 1 ]; then echo one-host
  else echo "hostname $name; network $(cat /etc/sysconfig/network)"; fi
done
find /etc /etc/sysconfig -maxdepth 1 -name "*xm-*" | wc -l
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.out, "one-host\none-host\none-host\n0\n") << c.name;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

// Where /run cannot hold the lock, another user who locks all that it can
// open in /etc (the folder, both files) holds set_name up no more than
// where it can; the fallback lock is root's alone.
TEST(SetName, NobodysLockHoldsItNotUp)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;
    } cases[] = {
        {"a read-only /run", "mount -t tmpfs -o ro tmpfs /run"},
        {"no /run", "rm -rf /run"},
    };
    for (const Case &c : cases) {
        root.write("/etc/sysconfig/network", "HOSTNAME=old\n");
        root.write("/etc/hostname", "old\n");
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
eval "$SETUP"
for f in /etc /etc/hostname /etc/sysconfig/network /etc/.xmService-hostname.lock; do
  setpriv --reuid=65534 --regid=65534 --clear-groups flock -s "$f" sleep 600 2>/dev/null &
  locker=$!
  await 100 "nobody to lock $f or fail" "grep -q 'FLOCK.* $locker ' /proc/locks || ! [ -e /proc/$locker ] || grep -qs '^State:.*Z' /proc/$locker/status"
done
grep -c FLOCK /proc/locks
/opt/xmservice/xmService set_name box &
run=$!
await 300 "set_name to end" "! [ -e /proc/$run ] || grep -qs '^State:.*Z' /proc/$run/status"
wait "$run"; echo "[$?]"
cat /etc/hostname; stat -c '%a %U' /etc/.xmService-hostname.lock
)sh",
                                        {{"SETUP", c.setup}});
        EXPECT_EQ(run.out, "3\n[0]\nbox\n600 root\n") << c.name << run.err;
        EXPECT_EQ(run.err, "") << c.name;
    }
}

}  // namespace
