// The disc scripts of docs/cookbook, each on a disc as a user would make
// it, run by the agent as a service in a machine root with the agent at
// /usr/sbin/xmService, as the package puts it.
#include "machine_root.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

std::string recipe(const std::string &name)
{
    return readHostFile(XM_SOURCE "/docs/cookbook/" + name);
}

// A guest's own: the agent where the package puts it, a host name file,
// /home, and a dpkg that knows no package yet.
const char *const kGuest = R"sh(. /opt/test/lib.sh
cp /opt/xmservice/xmService /usr/sbin/xmService
echo guest >/etc/hostname
mkdir -p /home /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers
: >/var/lib/dpkg/status
: >/var/lib/dpkg/available
)sh";

// A system log for logger: each message on /dev/log, a line of
// /var/log/captured.
const char *const kSyslog = R"sh(. /opt/test/lib.sh
python3 -c '
import socket
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
with open("/var/log/captured", "a") as out:
    while True:
        out.write(log.recv(4096).decode() + "\n")
        out.flush()
' &
await 100 "the system log at /dev/log" '[ -S /dev/log ]'
)sh";

// The service runs until the script lets go of the disc and its cycle's
// work is done; then the case's checks.
const char *const kRun = R"sh(. /opt/test/lib.sh
. /tmp/guest.sh
if [ -f /tmp/syslog.sh ]; then . /tmp/syslog.sh; fi
start_service
await 300 "the script to let go of the disc (reads: \$(disc_reads))" '[ -e /dev/cdrom.ejected ]'
await_settled "$agent"
stop_service
echo "reads=$(disc_reads)"
if grep -q ' /mnt/cdrom ' /proc/mounts; then echo "/mnt/cdrom still mounted"; fi
. /tmp/check.sh
# The messages that logger sent, once the last one looked for is in.
if [ -n "$LAST" ]; then
    await 100 "the message $LAST (seen: \$(cat /var/log/captured))" 'grep -q "$LAST" /var/log/captured'
    sed -n 's/.* provisioning: /logged: /p' /var/log/captured
fi
)sh";

const std::string kKey =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIK7lIaWQ0UGLoC2vjDIOmdK1fy0NuxN2fOSXKCOvP1Si user@laptop\n";

// A package with no dependencies, as a user's own tool would be.
std::string smallDeb()
{
    ScratchDir scratch("cookbook-deb");
    const std::string d = scratch.path();
    EXPECT_EQ(hostShell("mkdir -p " + d + "/p/DEBIAN " + d + "/p/usr/share/xm-hello && echo hello >" + d +
                        "/p/usr/share/xm-hello/greeting && printf 'Package: xm-hello\\nVersion: 1.0\\nArchitecture: "
                        "all\\nMaintainer: A User <user@example.org>\\nDescription: a greeting\\n' >" +
                        d + "/p/DEBIAN/control && dpkg-deb --root-owner-group --build " + d + "/p " + d +
                        "/xm-hello_1.0_all.deb >/dev/null"),
              0);
    return readHostFile(d + "/xm-hello_1.0_all.deb");
}

// A recipe on a disc, run by the service until it lets go of the disc,
// then the case's checks.
struct Recipe {
    const char *name;
    std::string script;
    std::map<std::string, std::string> files;  // beside the script on the disc
    std::string check;                         // run after the service, a script of its own
    std::string out;
    std::string last;   // the last message logger sends, "" for no system log
    std::string guest;  // what the guest has beyond the common
};

void runRecipe(const Recipe &c)
{
    SCOPED_TRACE(c.name);
    const std::string script = recipe(c.script);
    ASSERT_NE(script, "") << c.script;
    MachineRoot root({.writableUsr = true});
    std::map<std::string, std::string> disc = c.files;
    disc["vantrel-init.sh"] = script;
    root.insertExt2Disc(disc);
    root.recordCat();
    root.write("/tmp/guest.sh", kGuest + c.guest);
    if (!c.last.empty())
        root.write("/tmp/syslog.sh", kSyslog);
    root.write("/tmp/check.sh", c.check);
    MachineRoot::Run run = root.run(kRun, {{"LAST", c.last}});
    EXPECT_EQ(run.out, "status=0\n" + c.out) << run.err;
}

// The recipes that do their work once and let go of the disc. Built when a
// case runs, since one of them makes a package.
std::vector<Recipe> workingRecipes()
{
    return {
        {"set the host name",
         "set-hostname.sh",
         {},
         R"sh(. /opt/test/lib.sh
cat /etc/hostname
)sh",
         "reads=1\nweb-1\n",
         ""},
        {"add a user with an SSH key",
         "add-user.sh",
         {{"authorized_keys", kKey}},
         R"sh(. /opt/test/lib.sh
getent passwd deploy | cut -d: -f1,6,7
getent shadow deploy | cut -d: -f1,2
echo "group: $(getent group deploy | cut -d: -f1), its shadow: $(getent gshadow deploy | cut -d: -f1)"
stat -c '%a %U %G' /home/deploy/.ssh /home/deploy/.ssh/authorized_keys
cat /home/deploy/.ssh/authorized_keys
)sh",
         "reads=1\ndeploy:/home/deploy:/bin/bash\ndeploy:!\ngroup: deploy, its shadow: deploy\n700 deploy deploy\n600 "
         "deploy deploy\n" +
             kKey,
         ""},
        {"install a package from the disc",
         "install-package.sh",
         {{"xm-hello_1.0_all.deb", smallDeb()}},
         R"sh(. /opt/test/lib.sh
dpkg-query -W -f '${Package} ${Version} ${Status}\n' xm-hello
cat /usr/share/xm-hello/greeting
)sh",
         "reads=1\nxm-hello 1.0 install ok installed\nhello\n",
         ""},
        {"install a package from the disc that does not install",
         "install-package.sh",
         {{"xm-broken_1.0_all.deb", "not a package\n"}},
         R"sh(. /opt/test/lib.sh
dpkg-query -W xm-broken 2>/dev/null || echo "not installed"
)sh",
         "reads=1\nnot installed\nlogged: installing the disc's packages failed with status 1\n",
         "installing the disc's packages failed"},
        {"use the disc's other files",
         "disc-files.sh",
         {{"motd", "Welcome.\n"}, {"app.conf", "port=8080\n"}},
         R"sh(. /opt/test/lib.sh
stat -c '%a %n' /etc/motd /etc/myapp/app.conf
cat /etc/motd /etc/myapp/app.conf
)sh",
         "reads=1\n644 /etc/motd\n644 /etc/myapp/app.conf\nWelcome.\nport=8080\n",
         ""},
        {"log with logger",
         "logger.sh",
         {},
         R"sh(. /opt/test/lib.sh
cat /etc/hostname
)sh",
         "reads=1\nweb-1\nlogged: start\nlogged: host name for the next boot: web-1\n"
         "logged: done; letting go of the disc\n",
         "letting go"},
        {"umount in a trap, every step done",
         "always-umount.sh",
         {{"app.conf", "port=8080\n"}},
         R"sh(. /opt/test/lib.sh
cat /etc/myapp/app.conf
sed 's/ .*//' /var/log/provisioning.log
logger -t provisioning -- end of the checks
)sh",
         "reads=1\nport=8080\nconfigured\nlogged: end of the checks\n",
         "end of the checks"},
        {"umount in a trap, a step fails",
         "always-umount.sh",
         {},
         R"sh(. /opt/test/lib.sh
for file in /etc/myapp/app.conf /var/log/provisioning.log; do [ -e "$file" ] || echo "no $file"; done
)sh",
         "reads=1\nno /etc/myapp/app.conf\nno /var/log/provisioning.log\n"
         "logged: failed with status 1\n",
         "failed with status"},
    };
}

// One case a test, so that the slow ones (a package install) run beside
// the others.
const char *const kWorkingRecipeNames[] = {
    "SetHostName",     "AddUser",       "InstallPackage",    "InstallPackageThatFails",
    "UseTheDiscFiles", "LogWithLogger", "UmountInATrapDone", "UmountInATrapStepFails",
};

class EachRecipe : public testing::TestWithParam<size_t> {};

// Each recipe does its work once, in the cycle that found the disc, and
// lets go of it, even the one whose step fails.
TEST_P(EachRecipe, DoesItsWorkAndLetsGoOfTheDisc)
{
    const std::vector<Recipe> cases = workingRecipes();
    ASSERT_EQ(cases.size(), std::size(kWorkingRecipeNames));
    runRecipe(cases[GetParam()]);
}

INSTANTIATE_TEST_SUITE_P(Cookbook, EachRecipe, testing::Range(size_t{0}, std::size(kWorkingRecipeNames)),
                         [](const testing::TestParamInfo<size_t> &info) { return kWorkingRecipeNames[info.param]; });

// The network setting goes where the image's network manager reads it:
// ifupdown's folder, systemd-networkd's, or nowhere, said in the log.
TEST(Cookbook, NetworkSettingForTheManagerTheImageHas)
{
    const std::vector<Recipe> cases = {
        {"write a network setting for ifupdown",
         "network.sh",
         {},
         R"sh(. /opt/test/lib.sh
cat /etc/network/interfaces.d/ens3
ls /etc/systemd/network
)sh",
         "reads=1\nauto ens3\niface ens3 inet static\n    address 192.0.2.10/24\n    gateway 192.0.2.1\n"
         "    dns-nameservers 192.0.2.53\n",
         "",
         "mkdir -p /etc/network /etc/systemd/network && : >/etc/network/interfaces\n"},
        {"write a network setting for systemd-networkd",
         "network.sh",
         {},
         R"sh(. /opt/test/lib.sh
cat /etc/systemd/network/10-ens3.network
[ -e /etc/network ] || echo "no /etc/network"
)sh",
         "reads=1\n[Match]\nName=ens3\n\n[Network]\nAddress=192.0.2.10/24\nGateway=192.0.2.1\nDNS=192.0.2.53\n"
         "no /etc/network\n",
         "",
         "mkdir -p /etc/systemd/network\n"},
        {"no network manager to write a setting for",
         "network.sh",
         {},
         R"sh(. /opt/test/lib.sh
[ -e /etc/network ] || [ -e /etc/systemd/network ] || echo "nothing written"
)sh",
         "reads=1\nnothing written\nlogged: no ifupdown or systemd-networkd settings here: no network setting "
         "written\n",
         "no network setting written"},
    };
    for (const Recipe &c : cases)
        runRecipe(c);
}

// Run again, the recipe does its work no second time and still lets go;
// while another run holds its lock it does nothing, not even let go, and
// once the lock is free it does the work that is not marked done.
TEST(Cookbook, RunOnceWorksOnceAndWaitsForTheLock)
{
    MachineRoot root({.writableUsr = true});
    const std::string script = recipe("run-once.sh");
    ASSERT_NE(script, "");
    root.insertExt2Disc({{"vantrel-init.sh", script}});
    root.recordCat();
    root.write("/tmp/guest.sh", kGuest);
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
. /tmp/guest.sh
start_service
await 300 "the first run to let go of the disc" '[ -e /dev/cdrom.ejected ]'
await_settled "$agent"
mv /dev/cdrom.ejected /dev/cdrom
await 300 "the second run to let go of the disc" '[ -e /dev/cdrom.ejected ]'
await_settled "$agent"
echo "after two runs: $(wc -l </var/log/provisioning.log) line(s)"
rm /var/lib/provisioning/done
exec 8>/run/lock/provisioning.lock
flock 8
mv /dev/cdrom.ejected /dev/cdrom
reads=$(disc_reads)
await_disc_reads $((reads + 2)) 300
await_settled "$agent"
if [ -e /dev/cdrom ]; then echo "while the lock is held: the disc stays in, $(wc -l </var/log/provisioning.log) line(s)"; fi
exec 8>&-
await 300 "the run after the lock to let go of the disc" '[ -e /dev/cdrom.ejected ]'
await_settled "$agent"
stop_service
echo "at the end: $(wc -l </var/log/provisioning.log) line(s)"
)sh");
    EXPECT_EQ(run.out, "after two runs: 1 line(s)\n"
                       "while the lock is held: the disc stays in, 1 line(s)\n"
                       "status=0\n"
                       "at the end: 2 line(s)\n")
        << run.err;
}

}  // namespace
