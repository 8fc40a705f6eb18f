// The packages' maintainer scripts know some of what the agent knows: how
// its unit escapes a path, how its definitions name the executable, and
// what the kernel says of a deleted executable. Their shell, as the built
// packages ship it, and the agent's own code are given the same hostile
// paths here, and must agree.
#include "hostile_paths.h"
#include "machine_root.h"

#include "xmservice/linux/identity.h"
#include "xmservice/linux/service/sysv.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Paths that systemd's unit can carry (no quote, no backslash, UTF-8, no
// trailing space), each with what its escaping touches.
const HostilePath kUnitPaths[] = {
    {"Spaces", "/opt/h/ two  spaces /xmService"},
    {"Specifiers", "/opt/h/100% %n %%i/xmService"},
    {"SedAndShellMarks", "/opt/h/a&b|c$d`e;f*?[x]~#<>/.^/xmService"},
    {"NonAscii", "/opt/h/caf\xc3\xa9 \xe2\x98\x83/xmService"},
    {"DeletedMark", "/opt/h/xmService (deleted)/xmService"},
};

// The shipped scripts' functions, in /tmp/deb.sh (the Debian package's
// preinst and prerm) and /tmp/rpm.sh (the RPM's scriptlets), cut out by
// name; what the scripts run at their end is left behind.
const char *const kShippedShell = R"sh(. /opt/test/lib.sh
mkdir -p /tmp/deb
dpkg-deb -e /tmp/xm.deb /tmp/deb
rpm -qp --scripts /tmp/xm.rpm >/tmp/rpm.scripts
cut_out() {
    for function in $FUNCTIONS; do
        sed -n "/^$function() {\$/,/^}\$/p" "$@" | sed -n '1,/^}$/p'
    done
}
FUNCTIONS="agent_unit named" cut_out /tmp/deb/preinst >/tmp/deb.sh
FUNCTIONS="agent_pids stop_agents" cut_out /tmp/deb/prerm >>/tmp/deb.sh
FUNCTIONS="agent_unit named agent_pids stop_agents" cut_out /tmp/rpm.scripts >/tmp/rpm.sh
for shell in deb rpm; do
    for function in $EXPECTED; do
        grep -q "^$function() {\$" /tmp/$shell.sh || echo "no $function in the $shell scripts"
    done
done
)sh";

// A root with the built packages' shell in it.
class ShellRoot {
public:
    explicit ShellRoot(MachineRoot::Options options = {}) : root_(options)
    {
        root_.write("/tmp/xm.deb", readHostFile(XM_PACKAGES "/xmservice_" XM_VERSION "_amd64.deb"));
        root_.write("/tmp/xm.rpm", readHostFile(XM_PACKAGES "/xmservice-" XM_VERSION "-1.x86_64.rpm"));
        MachineRoot::Run run = root_.run(kShippedShell, {{"EXPECTED", "agent_unit named agent_pids stop_agents"}});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "") << run.err;
    }

    MachineRoot root_;
};

// Whether a unit is what "xmService install" writes is judged by the
// packages re-escaping the path the unit names: a unit the agent wrote is
// its own, the same with a line added is not.
TEST(PackageShell, KnowsTheAgentsUnitForEveryPathItTakes)
{
    ShellRoot shell;
    for (const HostilePath &hostile : kUnitPaths) {
        placeAgent(shell.root_, hostile.path);
        MachineRoot::Run run = shell.root_.run(R"sh(. /opt/test/lib.sh
rm -rf /run/systemd /etc/systemd
mkdir -p /run/systemd/system /etc/systemd/system
"$(find /opt/h -type f)" install
unit=/etc/systemd/system/xmService.service
for shell in deb rpm; do
    # shellcheck disable=SC1090 # cut out of the shipped scripts
    . /tmp/$shell.sh
    agent_unit "$unit" && echo "$shell: own"
    sed '/^ExecStart=/a Nice=5' "$unit" >/tmp/edited
    agent_unit /tmp/edited || echo "$shell: edited"
done
)sh");
        EXPECT_EQ(messages(run.err), Lines{"install Success"}) << hostile.name;
        EXPECT_EQ(run.out, "deb: own\ndeb: edited\nrpm: own\nrpm: edited\n") << hostile.name;
    }
}

// Every definition the agent writes names its executable in a line that
// the packages read back, for what they say of a definition they replace.
TEST(PackageShell, NamesTheExecutableOfEveryDefinition)
{
    struct Machine {
        const char *name;
        const char *setup;
        const char *definition;
        bool rpmReads;  // the RPM leaves a unit to replace_unit
    } machines[] = {
        {"systemd", "mkdir -p /run/systemd/system /etc/systemd/system", "/etc/systemd/system/xmService.service", false},
        {"Upstart", "mkdir -p /etc/init; : > /sbin/upstart-udev-bridge", "/etc/init/xmService.conf", true},
        {"SysV", "mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d",
         "/etc/init.d/xmService", true},
    };
    ShellRoot shell;
    for (const Machine &machine : machines) {
        std::vector<HostilePath> paths(std::begin(kUnitPaths), std::end(kUnitPaths));
        if (std::string(machine.name) != "systemd")
            paths.insert(paths.end(), std::begin(kHostilePaths), std::end(kHostilePaths));
        for (const HostilePath &hostile : paths) {
            placeAgent(shell.root_, hostile.path);
            MachineRoot::Run run = shell.root_.run(R"sh(. /opt/test/lib.sh
rm -rf /run/systemd /etc/systemd /etc/init /etc/init.d /etc/rc?.d /sbin/upstart-udev-bridge
eval "$SETUP"
"$(find /opt/h -type f)" install 2>/dev/null
# shellcheck disable=SC1091 # cut out of the shipped scripts
. /tmp/deb.sh
named "$DEFINITION"
if [ "$RPM_READS" = yes ]; then
    # shellcheck disable=SC1091
    . /tmp/rpm.sh
    named "$DEFINITION"
fi
)sh",
                                                   {{"SETUP", machine.setup},
                                                    {"DEFINITION", machine.definition},
                                                    {"RPM_READS", machine.rpmReads ? "yes" : "no"}});
            std::string expected = hostile.path + "\n";
            if (machine.rpmReads)
                expected += expected;
            EXPECT_EQ(run.out, expected) << machine.name << ", " << hostile.name << "\n"
                                         << shell.root_.read(machine.definition);
        }
    }
}

// The kernel marks a deleted executable's link " (deleted)". The packages
// find their agent by that link; the agent's install strips the mark to
// name itself. Both must take the same links for /usr/sbin/xmService.
TEST(PackageShell, FindsTheAgentByItsLinkAsTheAgentNamesItself)
{
    struct Case {
        const char *name;
        const char *runs;  // the executable the agent is started from
        const char *then;  // what happens to it while it runs
        bool isAgent;
    } cases[] = {
        {"in place", "/usr/sbin/xmService", "", true},
        {"deleted", "/usr/sbin/xmService", "rm /usr/sbin/xmService", true},
        {"replaced by an upgrade", "/usr/sbin/xmService",
         "cp /usr/sbin/xmService /tmp/new && rm /usr/sbin/xmService && mv /tmp/new /usr/sbin/xmService", true},
        // A name the kernel's mark makes ambiguous: taken as the agent by both.
        {"named as if deleted", "/usr/sbin/xmService (deleted)", "", true},
        {"named as if deleted, deleted", "/usr/sbin/xmService (deleted)", "rm '/usr/sbin/xmService (deleted)'", false},
        {"a longer name", "/usr/sbin/xmServiced", "", false},
        {"a longer name, deleted", "/usr/sbin/xmServiced", "rm /usr/sbin/xmServiced", false},
    };
    ShellRoot shell({.writableUsr = true});
    for (const Case &c : cases) {
        MachineRoot::Run run = shell.root_.run(R"sh(. /opt/test/lib.sh
rm -rf /etc/init.d /etc/rc?.d /usr/sbin/xmService*
mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d
cp /opt/xmservice/xmService "$RUNS"
"$RUNS" 2>/tmp/agent.log &
agent=$!
await_signal_wait "$agent"
eval "$THEN"
for shell in deb rpm; do
    # shellcheck disable=SC1090 # cut out of the shipped scripts
    . /tmp/$shell.sh
    case " $(agent_pids) " in
    *" $agent "*) echo "$shell: the agent" ;;
    *) echo "$shell: not the agent" ;;
    esac
done
"/proc/$agent/exe" install 2>/dev/null
if [ "$(sed -n 's/^cmd=//p' /etc/init.d/xmService)" = "'/usr/sbin/xmService'" ]; then
    echo "install: the agent"
else
    echo "install: not the agent"
fi
stop_agent "$agent" >/dev/null
)sh",
                                               {{"RUNS", c.runs}, {"THEN", c.then}});
        std::string said = c.isAgent ? "the agent" : "not the agent";
        EXPECT_EQ(run.out, "deb: " + said + "\nrpm: " + said + "\ninstall: " + said + "\n") << c.name;
    }
}

// What no init system stops, the packages stop as the agent's own init
// script would: SIGTERM, then 10 seconds. Both are given an "agent" that
// ignores SIGTERM; the signals each sends and the sleeps each asks for, as
// strace shows them, add up alike, and both leave it running.
TEST(PackageShell, StopsAnAgentAsItsInitScriptDoes)
{
    ShellRoot shell({.writableUsr = true});
    shell.root_.write("/etc/init.d/xmService", sysvScript(kServiceConfig, "/usr/sbin/xmService"), 0755);
    MachineRoot::Run run = shell.root_.run(R"sh(. /opt/test/lib.sh
cp /usr/bin/sleep /usr/sbin/xmService
# The agent here never stops: its stop loops' sleeps return at once, and
# are counted with any the tracer sees.
quick_sleep
traced() {
    (
        trap '' TERM
        exec /usr/sbin/xmService 600
    ) &
    stubborn=$!
    echo "$stubborn" >/run/xmService.pid
    await 50 "" "runs_executable $stubborn /usr/sbin/xmService"
    : >/var/log/sleep.log
    strace -f -qq -e trace=kill,nanosleep,clock_nanosleep -e signal=none -o /tmp/trace "$@" >/dev/null 2>&1
    awk -v pid="$stubborn" '
        index($0, "kill(" pid ", SIG") { s = $0; sub(/.*kill\([0-9]+, /, "", s); sub(/\).*/, "", s); sent = sent " " s }
        /nanosleep\(/ {
            sec = 0; nsec = 0
            if (match($0, /tv_sec=[0-9]+/)) sec = substr($0, RSTART + 7, RLENGTH - 7)
            if (match($0, /tv_nsec=[0-9]+/)) nsec = substr($0, RSTART + 8, RLENGTH - 8)
            ms += sec * 1000 + nsec / 1000000
        }
        END { printf "sent%s, slept %d ms", sent, ms + recorded }' recorded="$(slept_ms)" /tmp/trace
    if kill -0 "$stubborn" 2>/dev/null; then echo ", left running"; else echo ", ended"; fi
    kill -KILL "$stubborn"
    wait "$stubborn"
}
echo "script: $(traced /etc/init.d/xmService stop)"
echo "deb: $(traced sh -c '. /tmp/deb.sh; stop_agents')"
echo "rpm: $(traced sh -c '. /tmp/rpm.sh; stop_agents')"
)sh",
                                           // Three stop loops of a hundred checks each, every process
                                           // of them traced: under a full ctest -j, about 50 s each.
                                           260);
    const std::string said = "sent SIGTERM, slept 10000 ms, left running\n";
    EXPECT_EQ(run.out, "script: " + said + "deb: " + said + "rpm: " + said) << run.err;
}

}  // namespace
