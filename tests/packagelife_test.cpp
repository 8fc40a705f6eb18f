// The packages' whole life with the real dpkg and rpm, inside a throwaway
// root whose only init tools are recording stand-ins: install, upgrade,
// reinstall, remove, purge, the faults each must survive, and an install
// into an image being built.
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// What the root stands for: a machine running systemd, one running SysV
// init (the agent really runs there, started by its init script), the same
// with Debian's insserv ordering the boot, SysV init without any of
// systemd's tools, or an image being built (no init running, policy-rc.d
// answering 101).
enum class Init { Systemd, SysV, SysVInsserv, NoSystemd, Image };

// systemctl, as far as the packages need it: it records its arguments and
// enables and disables by the unit's WantedBy= link, as systemd does.
const char *const kSystemctl = R"SH(#!/bin/sh
echo "systemctl $*" >> /var/log/stand-ins.log
verb=
unit=
for arg do
    case $arg in
    -*) ;;
    *) if [ -z "$verb" ]; then verb=$arg; else unit=$arg; fi ;;
    esac
done
link=/etc/systemd/system/multi-user.target.wants/$unit
case $verb in
enable | preset | reenable)
    for dir in /etc/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
        if [ -f "$dir/$unit" ]; then
            mkdir -p "${link%/*}" && ln -sfn "$dir/$unit" "$link" || exit 1
            exit 0
        fi
    done
    exit 1 ;;
disable) rm -f "$link" ;;
is-enabled)
    if [ -L "$link" ]; then echo enabled; else echo disabled; exit 1; fi ;;
is-active) exit 3 ;;
esac
exit 0
)SH";

const char *const kRecorder = R"SH(#!/bin/sh
echo "${0##*/} $*" >> /var/log/stand-ins.log
)SH";

std::string setupScript(Init init)
{
    std::string script = R"SH(set -e
mkdir -p /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers /etc/init.d /etc/rcS.d /etc/systemd/system
for level in 0 1 2 3 4 5 6; do mkdir -p /etc/rc$level.d; done
: >/var/lib/dpkg/status
: >/var/lib/dpkg/available
rpm --initdb
# Scriptlets run with a PATH of their own: the stand-ins replace the real
# tools in /usr, and nothing else of the kind is left.
for tool in systemctl service initctl runlevel policy-rc.d; do
    rm -f /usr/bin/$tool /usr/sbin/$tool /sbin/$tool /opt/stand-ins/$tool
done
cp /tmp/systemctl /usr/bin/systemctl
cp /tmp/recorder /usr/sbin/service
cp /tmp/recorder /usr/sbin/initctl
chmod 755 /usr/bin/systemctl /usr/sbin/service /usr/sbin/initctl
)SH";
    switch (init) {
    case Init::Systemd:
        script += "mkdir -p /run/systemd/system\n"
                  "printf '#!/bin/sh\\necho unknown\\nexit 1\\n' >/usr/sbin/runlevel\n";
        break;
    case Init::SysV:
    case Init::SysVInsserv:
        script += "printf '#!/bin/sh\\necho N 2\\n' >/usr/sbin/runlevel\n";
        break;
    case Init::NoSystemd:
        script += "printf '#!/bin/sh\\necho N 2\\n' >/usr/sbin/runlevel\n"
                  "rm /usr/bin/systemctl\n";
        break;
    case Init::Image:
        script += "printf '#!/bin/sh\\necho unknown\\nexit 1\\n' >/usr/sbin/runlevel\n"
                  "cp /tmp/recorder /usr/sbin/policy-rc.d\n"
                  "echo 'exit 101' >>/usr/sbin/policy-rc.d\n"
                  "chmod 755 /usr/sbin/policy-rc.d\n";
        break;
    }
    script += "chmod 755 /usr/sbin/runlevel\nln -sfn /usr/sbin/runlevel /sbin/runlevel\n";
    return script;
}

// Prints what the machine would do now: the unit systemd would load (the
// one in /etc wins) and what it runs, its enabling link, the SysV script's
// command, every other file of the agent's (links, state, logs), and the
// agents running (their /proc/PID/exe).
const char *const kFacts = R"SH(
pid=$(cat /run/xmService.pid 2>/dev/null || true)
i=0
while [ -n "$pid" ] && [ -e /proc/$pid ] && [ "$(readlink /proc/$pid/exe)" != /usr/sbin/xmService ] && [ $i -lt 100 ]; do
    sleep 0.05; i=$((i+1))
done
unit=none
for file in /etc/systemd/system/xmService.service /lib/systemd/system/xmService.service; do
    if [ -e $file ]; then unit="$file $(sed -n 's/^ExecStart=//p' $file)"; break; fi
done
echo "unit: $unit"
echo "enabled: $(readlink /etc/systemd/system/multi-user.target.wants/xmService.service || echo no)"
echo "script: $(sed -n 's/^cmd=//p' /etc/init.d/xmService 2>/dev/null)"
echo "files: $(find /etc /var/lib/systemd /var/log /run -name '*xmService*' ! -path '*/multi-user.target.wants/*' 2>/dev/null | sort | xargs)"
echo "agents: $(for p in /proc/[0-9]*; do readlink $p/exe; done 2>/dev/null | grep xmService | xargs)"
)SH";

class PackageRoot {
public:
    explicit PackageRoot(Init init)
    {
        EXPECT_EQ(std::system(("'" XM_MACHINE_ROOT "' '" + root_.host("") + "' writable-usr").c_str()), 0);
        const std::string packages[][2] = {
            {XM_PACKAGES "/xmservice_" XM_VERSION "_amd64.deb", "/tmp/old.deb"},
            {XM_NEXT_PACKAGES "/xmservice_" XM_NEXT_VERSION "_amd64.deb", "/tmp/new.deb"},
            {XM_PACKAGES "/xmservice-" XM_VERSION "-1.x86_64.rpm", "/tmp/old.rpm"},
            {XM_NEXT_PACKAGES "/xmservice-" XM_NEXT_VERSION "-1.x86_64.rpm", "/tmp/new.rpm"},
        };
        for (const auto &[from, to] : packages)
            EXPECT_EQ(std::system(("cp '" + from + "' '" + root_.host(to) + "'").c_str()), 0) << from;
        // make check fetches it.
        if (init == Init::SysVInsserv) {
            EXPECT_EQ(
                std::system(
                    ("dpkg-deb -x \"$(ls " XM_DEBS "/insserv_*.deb | head -1)\" '" + root_.host("") + "'").c_str()),
                0);
        }
        root_.write("/tmp/systemctl", kSystemctl, 0755);
        root_.write("/tmp/recorder", kRecorder, 0755);
        MachineRoot::Run setup = root_.run(setupScript(init));
        EXPECT_EQ(setup.status, 0) << setup.out << setup.err;
    }

    MachineRoot root_;
};

struct Step {
    const char *command;
    int status;
};

struct Case {
    const char *name;
    Init init;
    const char *before;  // brings the root to where the case starts; unchecked
    std::vector<Step> steps;
    Lines log;          // the init commands of the steps, in order
    const char *facts;  // kFacts afterwards
    Lines said;         // the steps' output holds these, in this order
    bool clean;         // no line of the steps' output holds "error"
};

// dpkg and rpm as the cases call them: the root's package databases know
// none of the packages that these depend on.
const char *const kTools = "DPKG='dpkg --force-depends'\n"
                           "RPM='rpm --force-debian --nodeps'\n";

std::string caseScript(const Case &c)
{
    std::string script = kTools;
    script += std::string("{ :\n") + c.before + "\n} >/dev/null 2>&1\n";
    script += "rm -f /var/log/stand-ins.log\n";
    for (const Step &step : c.steps)
        script += std::string("{ ") + step.command + "\n} >>/tmp/steps.out 2>&1; echo \"status: $?\"\n";
    return script + kFacts;
}

Lines lines(const std::string &text)
{
    Lines found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        found.push_back(line);
    return found;
}

bool holdsError(const std::string &line)
{
    std::string lower;
    for (char c : line)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower.find("error") != std::string::npos;
}

void check(const Case &c)
{
    PackageRoot package(c.init);
    MachineRoot::Run run = package.root_.run(caseScript(c));
    std::string output = package.root_.read("/tmp/steps.out");
    std::string expected;
    for (const Step &step : c.steps)
        expected += "status: " + std::to_string(step.status) + "\n";
    EXPECT_EQ(run.out, expected + c.facts) << output << run.err;
    EXPECT_EQ(lines(package.root_.read("/var/log/stand-ins.log")), c.log) << output;
    size_t at = 0;
    for (const std::string &text : c.said) {
        size_t found = output.find(text, at);
        EXPECT_NE(found, std::string::npos) << text << "\n" << output;
        at = found == std::string::npos ? at : found + text.size();
    }
    if (c.clean) {
        for (const std::string &line : lines(output))
            EXPECT_FALSE(holdsError(line)) << line;
    }
}

// What the cases find afterwards.
const char *const kDebRegistered =
    "unit: /lib/systemd/system/xmService.service /usr/sbin/xmService\n"
    "enabled: /lib/systemd/system/xmService.service\n"
    "script: '/usr/sbin/xmService'\n"
    "files: /etc/init.d/xmService /etc/rc0.d/K01xmService /etc/rc1.d/K01xmService /etc/rc2.d/S01xmService "
    "/etc/rc3.d/S01xmService /etc/rc4.d/S01xmService /etc/rc5.d/S01xmService /etc/rc6.d/K01xmService "
    "/var/lib/systemd/deb-systemd-helper-enabled/xmService.service.dsh-also\n"
    "agents: \n";
// The same where the init script really started the agent.
const char *const kDebRunning =
    "unit: /lib/systemd/system/xmService.service /usr/sbin/xmService\n"
    "enabled: /lib/systemd/system/xmService.service\n"
    "script: '/usr/sbin/xmService'\n"
    "files: /etc/init.d/xmService /etc/rc0.d/K01xmService /etc/rc1.d/K01xmService /etc/rc2.d/S01xmService "
    "/etc/rc3.d/S01xmService /etc/rc4.d/S01xmService /etc/rc5.d/S01xmService /etc/rc6.d/K01xmService "
    "/run/xmService.pid /var/lib/systemd/deb-systemd-helper-enabled/xmService.service.dsh-also "
    "/var/log/xmService.err /var/log/xmService.log\n"
    "agents: /usr/sbin/xmService\n";
// Removed, not purged: the init script is a conffile.
const char *const kDebRemoved = "unit: none\n"
                                "enabled: no\n"
                                "script: '/usr/sbin/xmService'\n"
                                "files: /etc/init.d/xmService\n"
                                "agents: \n";
const char *const kDebRemovedRan = "unit: none\n"
                                   "enabled: no\n"
                                   "script: '/usr/sbin/xmService'\n"
                                   "files: /etc/init.d/xmService /var/log/xmService.err /var/log/xmService.log\n"
                                   "agents: \n";
const char *const kNothing = "unit: none\n"
                             "enabled: no\n"
                             "script: \n"
                             "files: \n"
                             "agents: \n";
const char *const kRpmRegistered = "unit: /lib/systemd/system/xmService.service /usr/sbin/xmService\n"
                                   "enabled: /lib/systemd/system/xmService.service\n"
                                   "script: \n"
                                   "files: \n"
                                   "agents: \n";

// What "xmService install" writes under SysV init; the unit is the
// package's, unused.
const char *const kRpmSelfRegistered =
    "unit: /lib/systemd/system/xmService.service /usr/sbin/xmService\n"
    "enabled: no\n"
    "script: '/usr/sbin/xmService'\n"
    "files: /etc/init.d/xmService /etc/rc0.d/K02xmService /etc/rc1.d/K02xmService /etc/rc2.d/S50xmService "
    "/etc/rc3.d/S50xmService /etc/rc4.d/S50xmService /etc/rc5.d/S50xmService /etc/rc6.d/K02xmService\n"
    "agents: \n";

Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The init commands, as deb-systemd-helper, deb-systemd-invoke, update-rc.d
// and the scripts run them.
const Lines kDebPreset = {"systemctl --root=/ --system --preset-mode=enable-only preset xmService.service"};

Lines debStarts(const char *action)
{
    return {"systemctl daemon-reload", "systemctl --system daemon-reload",
            "systemctl --system is-enabled -- xmService.service",
            "systemctl --system --quiet is-active -- xmService.service",
            std::string("systemctl --quiet --system ") + action + " xmService.service"};
}

const Lines kDebStop = {"systemctl stop xmService.service", "systemctl daemon-reload", "systemctl daemon-reload",
                        "systemctl --system daemon-reload"};
const Lines kDebPurge = {"systemctl daemon-reload", "systemctl --system daemon-reload"};

const Lines kRpmStart = {"systemctl --no-reload preset xmService.service",
                         "systemctl --quiet is-enabled xmService.service", "systemctl daemon-reload",
                         "systemctl start xmService.service"};
const Lines kRpmRestart = {"systemctl daemon-reload", "systemctl try-restart xmService.service"};
const Lines kRpmStop = {"systemctl stop xmService.service", "systemctl --no-reload disable xmService.service",
                        "systemctl daemon-reload"};

// A copy of the agent on root's PATH ahead of the package's, which nothing
// of the package may run.
const char *const kDecoy = "mkdir -p /usr/local/sbin\n"
                           "printf '#!/bin/sh\\necho \"$*\" >>/tmp/decoy-ran\\n' >/usr/local/sbin/xmService\n"
                           "chmod 755 /usr/local/sbin/xmService\n";

#define READ_ONLY(dir) "mount --bind " dir " " dir " && mount -o remount,bind,ro " dir

const Case kDebOnSystemd[] = {
    {"install",
     Init::Systemd,
     "",
     {{"$DPKG -i /tmp/old.deb", 0}},
     kDebPreset + debStarts("start"),
     kDebRegistered,
     {"install Success: registered for systemd and SysV init; started"},
     true},
    {"upgrade",
     Init::Systemd,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/new.deb", 0}},
     debStarts("restart"),
     kDebRegistered,
     {"Unpacking xmservice (" XM_NEXT_VERSION ") over (" XM_VERSION ")", "restarted"},
     true},
    {"reinstall",
     Init::Systemd,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/old.deb", 0}},
     debStarts("restart"),
     kDebRegistered,
     {"install Success: registered for systemd and SysV init; restarted"},
     true},
    {"remove",
     Init::Systemd,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -r xmservice", 0}},
     kDebStop,
     kDebRemoved,
     {"uninstall Success"},
     true},
    {"purge",
     Init::Systemd,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -P xmservice", 0}},
     kDebStop + kDebPurge,
     kNothing,
     {"uninstall Success"},
     true},
    // The hand install's unit in /etc would win over the package's.
    {"hand install",
     Init::Systemd,
     "/opt/xmservice/xmService install",
     {{"$DPKG -i /tmp/old.deb", 0}},
     Lines{"systemctl stop xmService.service", "systemctl --system daemon-reload"} + kDebPreset + debStarts("start"),
     kDebRegistered,
     {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
      "/opt/xmservice/xmService, with the package's unit",
      "install Success"},
     true},
    {"binary gone",
     Init::Systemd,
     "$DPKG -i /tmp/old.deb\nrm /usr/sbin/xmService",
     {{"$DPKG -r xmservice", 0}, {"$DPKG -P xmservice", 0}},
     kDebStop + kDebPurge,
     kNothing,
     {"uninstall Success"},
     true},
};

// Here the package's init script really runs the agent, so which binary
// runs, and how many, is seen in /proc.
const Case kDebOnSysV[] = {
    {"install",
     Init::SysV,
     "",
     {{"$DPKG -i /tmp/old.deb", 0}},
     kDebPreset,
     kDebRunning,
     {"Starting xmService", "install Success: registered for systemd and SysV init; started"},
     true},
    {"upgrade",
     Init::SysV,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/new.deb", 0}},
     {},
     kDebRunning,
     {"Stopping xmService", "Stopped", "Starting xmService", "restarted"},
     true},
    {"reinstall",
     Init::SysV,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/old.deb", 0}},
     {},
     kDebRunning,
     {"Stopping xmService", "Stopped", "Starting xmService", "restarted"},
     true},
    {"remove",
     Init::SysV,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -r xmservice", 0}},
     {},
     kDebRemovedRan,
     {"Stopped", "uninstall Success"},
     true},
    {"purge",
     Init::SysV,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -P xmservice", 0}},
     {},
     kNothing,
     {"Stopped", "uninstall Success"},
     true},
    // Its agent runs from /opt; dpkg would ask about the script it finds.
    {"hand install",
     Init::SysV,
     "/opt/xmservice/xmService install\n/etc/init.d/xmService start",
     {{"$DPKG -i /tmp/old.deb </dev/null", 0}},
     kDebPreset,
     kDebRunning,
     {"replacing /etc/init.d/xmService, which `xmService install` wrote for /opt/xmservice/xmService, with the "
      "package's script",
      "Stopped", "Starting xmService", "install Success"},
     true},
    {"binary gone",
     Init::SysV,
     "$DPKG -i /tmp/old.deb\nrm /usr/sbin/xmService",
     {{"$DPKG -r xmservice", 0}, {"$DPKG -P xmservice", 0}},
     {},
     kNothing,
     {"Stopped", "uninstall Success"},
     true},
    // insserv orders the boot: the script stays in its order across an
    // upgrade and leaves it on purge.
    {"upgrade with insserv",
     Init::SysVInsserv,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/new.deb", 0}, {"grep -q '^TARGETS = .*xmService' /etc/init.d/.depend.start", 0}},
     {},
     kDebRunning,
     {"Stopped", "Starting xmService", "restarted"},
     true},
    {"purge with insserv",
     Init::SysVInsserv,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -P xmservice", 0}, {"! grep -q xmService /etc/init.d/.depend.start /etc/init.d/.depend.stop", 0}},
     {},
     kNothing,
     {"Stopped", "uninstall Success"},
     true},
    {"copy on PATH",
     Init::SysV,
     kDecoy,
     {{"$DPKG -i /tmp/old.deb", 0},
      {"$DPKG -i /tmp/new.deb", 0},
      {"$DPKG -r xmservice", 0},
      {"[ ! -e /tmp/decoy-ran ]", 0}},
     kDebPreset,
     kDebRemovedRan,
     {"started", "restarted", "uninstall Success"},
     true},
};

// No init runs and policy-rc.d answers 101: registered for the systemd the
// image will boot (and SysV init), nothing started.
const Case kDebIntoImage[] = {
    {"install",
     Init::Image,
     "",
     {{"$DPKG -i /tmp/old.deb", 0}},
     kDebPreset + Lines{"policy-rc.d xmService start", "policy-rc.d xmService (start)"},
     kDebRegistered,
     {"policy-rc.d denied execution of start", "not started: policy-rc.d forbids it here"},
     true},
    {"upgrade",
     Init::Image,
     "$DPKG -i /tmp/old.deb",
     {{"$DPKG -i /tmp/new.deb", 0}},
     {"policy-rc.d xmService restart", "policy-rc.d xmService (restart)"},
     kDebRegistered,
     {"policy-rc.d denied execution of restart", "not started: policy-rc.d forbids it here"},
     true},
};

const Case kDebFailedRegistration[] = {
    {"unit not enabled",
     Init::Systemd,
     READ_ONLY("/etc/systemd/system"),
     {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/systemd/system && $DPKG --configure -a", 0}},
     kDebPreset + kDebPreset + debStarts("start"),
     kDebRegistered,
     {"xmservice: could not enable xmService.service for systemd", "fix the cause, then run: dpkg --configure -a",
      "install Success"},
     false},
    // dpkg itself refuses to unpack, before any script has run.
    {"read-only init.d",
     Init::SysV,
     READ_ONLY("/etc/init.d"),
     {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/init.d && $DPKG -i /tmp/old.deb", 0}},
     kDebPreset,
     kDebRunning,
     {"'./etc/init.d/xmService'", "Read-only file system", "Starting xmService", "install Success"},
     false},
    {"no rc2.d link",
     Init::SysV,
     READ_ONLY("/etc/rc2.d"),
     {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/rc2.d && $DPKG --configure -a", 0}},
     kDebPreset,
     kDebRunning,
     {"xmservice: update-rc.d made no link to /etc/init.d/xmService in /etc/rc2.d",
      "fix the cause, then run: dpkg --configure -a", "Starting xmService", "install Success"},
     false},
};

const Case kRpmLife[] = {
    {"install",
     Init::Systemd,
     "",
     {{"$RPM -i /tmp/old.rpm", 0}},
     kRpmStart,
     kRpmRegistered,
     {"install Success: registered for systemd; started"},
     true},
    {"upgrade",
     Init::Systemd,
     "$RPM -i /tmp/old.rpm",
     {{"$RPM -U /tmp/new.rpm", 0}},
     kRpmRestart,
     kRpmRegistered,
     {"install Success: registered for systemd; restarted if it was running"},
     true},
    {"reinstall",
     Init::Systemd,
     "$RPM -i /tmp/old.rpm",
     {{"$RPM -U --replacepkgs /tmp/old.rpm", 0}},
     kRpmRestart,
     kRpmRegistered,
     {"restarted if it was running"},
     true},
    {"remove",
     Init::Systemd,
     "$RPM -i /tmp/old.rpm",
     {{"$RPM -e xmservice", 0}},
     kRpmStop,
     kNothing,
     {"uninstall Success"},
     true},
    {"image",
     Init::Image,
     "",
     {{"$RPM -i /tmp/old.rpm", 0}},
     {"systemctl --no-reload preset xmService.service", "systemctl --quiet is-enabled xmService.service"},
     kRpmRegistered,
     {"not started: systemd is not running; it starts at the next boot"},
     true},
    {"hand install",
     Init::Systemd,
     "/opt/xmservice/xmService install",
     {{"$RPM -i /tmp/old.rpm", 0}},
     Lines{"systemctl stop xmService.service"} + kRpmStart,
     kRpmRegistered,
     {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
      "/opt/xmservice/xmService, with the package's unit",
      "started"},
     true},
    {"binary gone",
     Init::Systemd,
     "$RPM -i /tmp/old.rpm\nrm /usr/sbin/xmService",
     {{"$RPM -e xmservice", 0}},
     kRpmStop,
     kNothing,
     {"uninstall Success"},
     true},
    {"copy on PATH",
     Init::Systemd,
     kDecoy,
     {{"$RPM -i /tmp/old.rpm", 0},
      {"$RPM -U /tmp/new.rpm", 0},
      {"$RPM -e xmservice", 0},
      {"[ ! -e /tmp/decoy-ran ]", 0}},
     kRpmStart + kRpmRestart + kRpmStop,
     kNothing,
     {"started", "restarted", "uninstall Success"},
     true},
    // The agent registers itself there: an upgrade rewrites the definition
    // with the new binary, and removal works without the binary.
    {"upgrade without systemd",
     Init::NoSystemd,
     "$RPM -i /tmp/old.rpm",
     {{"$RPM -U /tmp/new.rpm", 0}},
     {"service xmService stop", "service xmService start"},
     kRpmSelfRegistered,
     {"uninstall Success", "install Success"},
     true},
    {"binary gone without systemd",
     Init::NoSystemd,
     "$RPM -i /tmp/old.rpm\nrm /usr/sbin/xmService",
     {{"$RPM -e xmservice", 0}},
     {"service xmService stop"},
     kNothing,
     {"/usr/sbin/xmService is gone", "uninstall Success"},
     true},
};

// rpm reports a failed scriptlet as a warning and exits 0: the scriptlet's
// own lines say what is wrong, and a reinstall registers again.
const Case kRpmFailedRegistration[] = {
    {"unit not enabled",
     Init::Systemd,
     READ_ONLY("/etc/systemd/system"),
     {{"$RPM -i /tmp/old.rpm", 0}, {"umount /etc/systemd/system && $RPM -U --replacepkgs /tmp/old.rpm", 0}},
     Lines{"systemctl --no-reload preset xmService.service", "systemctl --quiet is-enabled xmService.service"} +
         kRpmStart,
     kRpmRegistered,
     {"xmservice: could not enable xmService.service for systemd", "fix the cause, then run: rpm -U --replacepkgs",
      "scriptlet failed, exit status 1", "install Success: registered for systemd; started"},
     false},
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.name;
}

std::string caseName(const testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c != '\0'; c++)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class DebianPackageLife : public testing::TestWithParam<Case> {};
class RpmPackageLife : public testing::TestWithParam<Case> {};

TEST_P(DebianPackageLife, Runs)
{
    check(GetParam());
}

TEST_P(RpmPackageLife, Runs)
{
    check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Systemd, DebianPackageLife, testing::ValuesIn(kDebOnSystemd), caseName);
INSTANTIATE_TEST_SUITE_P(SysV, DebianPackageLife, testing::ValuesIn(kDebOnSysV), caseName);
INSTANTIATE_TEST_SUITE_P(ImageBuild, DebianPackageLife, testing::ValuesIn(kDebIntoImage), caseName);
INSTANTIATE_TEST_SUITE_P(FailedRegistration, DebianPackageLife, testing::ValuesIn(kDebFailedRegistration), caseName);
INSTANTIATE_TEST_SUITE_P(Systemd, RpmPackageLife, testing::ValuesIn(kRpmLife), caseName);
INSTANTIATE_TEST_SUITE_P(FailedRegistration, RpmPackageLife, testing::ValuesIn(kRpmFailedRegistration), caseName);

}  // namespace
