// The packages' whole life with the real dpkg and rpm, inside a throwaway
// root whose init tools are recording stand-ins (systemctl keeps a real
// systemd tree through the real systemctl --root): install, upgrade,
// reinstall, remove, purge, what an administrator did before, the faults
// each must survive, and an install into an image being built.
#include "machine_root.h"
#include "package_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// GCC 12 warns of every member that a designated initializer leaves to its
// default, which is what the case tables below rely on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Lines = std::vector<std::string>;

// What the administrator sees afterwards: the unit systemd would load (the
// one in /etc wins) and what it runs, what systemctl says of it, its
// enabling link, the SysV script's command and mode, every other file of
// the agent's (links, state, logs), the agents running (their
// /proc/PID/exe; a child not yet past its exec is none), and whether the
// stand-in systemd runs the service.
struct Facts {
    std::string unit = "none";
    std::string systemd;
    std::string enabled = "no";
    std::string script;
    std::set<std::string> files;
    std::string agents;
    std::string active = "no";

    bool operator==(const Facts &) const = default;
};

void PrintTo(const Facts &f, std::ostream *out)
{
    *out << "\n  unit: " << f.unit << "\n  systemd: " << f.systemd << "\n  enabled: " << f.enabled
         << "\n  script: " << f.script << "\n  files:";
    for (const std::string &file : f.files)
        *out << " " << file;
    *out << "\n  agents: " << f.agents << "\n  active: " << f.active << "\n";
}

const char *const kFacts = R"SH(
PATH=$PATH:/usr/libexec/xm-hidden
pid=$(cat /run/xmService.pid 2>/dev/null || true)
i=0
while [ -n "$pid" ] && [ -e /proc/$pid ] && [ "$(readlink /proc/$pid/exe)" != /usr/sbin/xmService ] && [ $i -lt 100 ]; do
    sleep 0.05; i=$((i+1))
done
unit=none
for file in /etc/systemd/system/xmService.service /lib/systemd/system/xmService.service; do
    if [ -L $file ] && [ "$(readlink $file)" = /dev/null ]; then unit="$file -> /dev/null"; break; fi
    if [ -e $file ]; then unit="$file $(sed -n 's/^ExecStart=//p' $file)"; break; fi
done
echo "unit: $unit"
echo "systemd: $(/usr/libexec/xm-real-systemctl --root=/ is-enabled xmService.service 2>/dev/null)"
echo "enabled: $(readlink /etc/systemd/system/multi-user.target.wants/xmService.service || echo no)"
echo "script: $(sed -n 's/^cmd=//p' /etc/init.d/xmService 2>/dev/null) $(stat -c %a /etc/init.d/xmService 2>/dev/null)"
# The SysV script's lock, which every start and stop leaves in /run for the
# boot, is no file of the package's.
echo "files: $(find /etc /var/lib/systemd /var/log /run -name '*xmService*' ! -path '*/multi-user.target.wants/*' ! -path /run/xmService.lock 2>/dev/null | sort | xargs)"
# A child of an agent is the agent's image for a moment before its exec:
# not an agent of its own.
agents() {
    for p in /proc/[0-9]*; do
        exe=$(readlink $p/exe) || continue
        case $exe in *xmService*) ;; *) continue ;; esac
        parent=$(awk '/^PPid:/ { print $2 }' $p/status)
        [ -n "$parent" ] || continue
        case $(readlink /proc/$parent/exe) in *xmService*) continue ;; esac
        echo "$exe"
    done 2>/dev/null
}
echo "agents: $(agents | sort | xargs)"
echo "active: $(if [ -e /run/stand-in-active ]; then echo yes; else echo no; fi)"
)SH";

std::string trimmed(const std::string &text)
{
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// kFacts' lines as Facts; the other lines of the output are left in rest.
Facts parseFacts(const std::string &output, std::string *rest)
{
    Facts facts;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        std::string key = line.substr(0, colon);
        std::string value = colon == std::string::npos ? "" : trimmed(line.substr(colon + 2));
        if (key == "unit")
            facts.unit = value;
        else if (key == "systemd")
            facts.systemd = value;
        else if (key == "enabled")
            facts.enabled = value;
        else if (key == "script")
            facts.script = value;
        else if (key == "agents")
            facts.agents = value;
        else if (key == "active")
            facts.active = value;
        else if (key == "files") {
            std::istringstream files(value);
            for (std::string file; files >> file;)
                facts.files.insert(file);
        } else
            *rest += line + "\n";
    }
    return facts;
}

struct Step {
    const char *command;
    int status = 0;
};

struct Case {
    const char *name;
    Init init = Init::Systemd;
    std::string before;  // brings the root to where the case starts; unchecked
    std::vector<Step> steps;
    std::optional<Lines> log;  // the init commands of the steps, in order, where they are the package's
    Facts facts;               // afterwards
    Lines said;                // the steps' output holds these, in this order
    bool clean = true;         // no line of the steps' output holds "error"
};

// dpkg and rpm as the cases call them: the root's package databases know
// none of the packages that these depend on.
const char *const kTools = "DPKG='dpkg --force-depends'\n"
                           "RPM='rpm --force-debian --nodeps'\n";

// What holds after every step that succeeded, whatever the step: an
// installed Debian package keeps nothing that its preinst set aside, and
// every file of an installed RPM is as the RPM says (rpm -V), straight
// after the install as after a start. A breach is said on the step's
// status line.
const char *const kAfterStep = R"SH(
after_step() {
    [ "$1" = 0 ] || return 0
    if [ "$(dpkg-query -W -f='${Status}' xmservice 2>/dev/null)" = "install ok installed" ] &&
        [ -e /var/lib/xmservice/set-aside ]; then
        printf ' (set aside after a good install: %s)' "$(ls -A /var/lib/xmservice/set-aside | tr '\n' ' ')"
    fi
    if rpm -q xmservice >/dev/null 2>&1 && ! verified=$(rpm -V --nodeps xmservice 2>&1); then
        printf ' (rpm -V: %s)' "$(echo "$verified" | tr '\n' ' ')"
    fi
}
)SH";

std::string caseScript(const Case &c)
{
    std::string script = std::string(kTools) + kAfterStep;
    // Its initctl takes the place of the recording one in /usr/sbin.
    if (c.init == Init::Upstart)
        script += "/opt/stand-ins/upstart-stand-in boot /usr/sbin || exit 1\n";
    script += "{ :\n" + c.before + "\n} >/dev/null 2>&1\n";
    script += "rm -f /var/log/stand-ins.log\n";
    for (const Step &step : c.steps)
        script += std::string("{ ") + step.command +
                  "\n} >>/tmp/steps.out 2>&1; status=$?; echo \"status: $status$(after_step $status)\"\n";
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
    // Under a loaded machine's dpkg a case with several steps takes minutes.
    MachineRoot::Run run = package.root_.run(caseScript(c), 240);
    std::string output = package.root_.read("/tmp/steps.out");
    std::string statuses;
    Facts facts = parseFacts(run.out, &statuses);
    std::string expected;
    for (const Step &step : c.steps)
        expected += "status: " + std::to_string(step.status) + "\n";
    EXPECT_EQ(statuses, expected) << output << run.err;
    EXPECT_EQ(facts, c.facts) << output;
    if (c.log) {
        EXPECT_EQ(lines(package.root_.read("/var/log/stand-ins.log")), *c.log) << output;
    }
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

std::set<std::string> operator+(std::set<std::string> a, const std::set<std::string> &b)
{
    a.insert(b.begin(), b.end());
    return a;
}

Lines operator+(Lines a, const Lines &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the cases find afterwards.
const std::set<std::string> kDebRcLinks = {
    "/etc/rc0.d/K01xmService", "/etc/rc1.d/K01xmService", "/etc/rc2.d/S01xmService", "/etc/rc3.d/S01xmService",
    "/etc/rc4.d/S01xmService", "/etc/rc5.d/S01xmService", "/etc/rc6.d/K01xmService"};
const std::string kDebHelperState = "/var/lib/systemd/deb-systemd-helper-enabled/xmService.service.dsh-also";
const std::set<std::string> kLogs = {"/var/log/xmService.err", "/var/log/xmService.log"};
const Facts kNothing = {};

const Facts kDebRegistered = {
    .unit = "/lib/systemd/system/xmService.service /usr/sbin/xmService",
    .systemd = "enabled",
    .enabled = "/lib/systemd/system/xmService.service",
    .script = "'/usr/sbin/xmService' 755",
    .files = kDebRcLinks + std::set<std::string>{"/etc/init.d/xmService", kDebHelperState},
};

// The same where the init script really started the agent.
Facts running(Facts facts)
{
    facts.files = facts.files + kLogs + std::set<std::string>{"/run/xmService.pid"};
    facts.agents = "/usr/sbin/xmService";
    return facts;
}

const Facts kDebRunning = running(kDebRegistered);

// The same where the stand-in systemd was told to start it.
Facts active(Facts facts)
{
    facts.active = "yes";
    return facts;
}

// Removed, not purged: masked for systemd, and the init script, a
// conffile, kept with its links but no longer executable.
Facts removed(Facts facts)
{
    facts.unit = "/etc/systemd/system/xmService.service -> /dev/null";
    facts.systemd = "masked";
    facts.script = "'/usr/sbin/xmService' 644";
    facts.files.erase("/run/xmService.pid");
    facts.files = facts.files + std::set<std::string>{"/etc/systemd/system/xmService.service",
                                                      "/var/lib/systemd/deb-systemd-helper-masked/xmService.service"};
    facts.agents = "";
    return facts;
}

const Facts kDebRemoved = removed(kDebRegistered);
const Facts kDebRemovedRan = removed(kDebRunning);

// Disabled by the administrator (systemctl disable or update-rc.d disable,
// each of which does both): no systemd link, K links in every level.
Facts disabled(Facts facts)
{
    facts.systemd = "disabled";
    facts.enabled = "no";
    for (char level : {'2', '3', '4', '5'}) {
        facts.files.erase(std::string("/etc/rc") + level + ".d/S01xmService");
        facts.files.insert(std::string("/etc/rc") + level + ".d/K01xmService");
    }
    return facts;
}

const Facts kRpmRegistered = {
    .unit = "/lib/systemd/system/xmService.service /usr/sbin/xmService",
    .systemd = "enabled",
    .enabled = "/lib/systemd/system/xmService.service",
};

// What "xmService install" writes under SysV init; the unit is the
// package's, unused.
const Facts kRpmSelfRegistered = {
    .unit = "/lib/systemd/system/xmService.service /usr/sbin/xmService",
    .systemd = "disabled",
    .script = "'/usr/sbin/xmService' 755",
    .files = {"/etc/init.d/xmService", "/etc/rc0.d/K02xmService", "/etc/rc1.d/K02xmService", "/etc/rc2.d/S50xmService",
              "/etc/rc3.d/S50xmService", "/etc/rc4.d/S50xmService", "/etc/rc5.d/S50xmService",
              "/etc/rc6.d/K02xmService"},
};

// The same on RHEL's layout, where the files are under /etc/rc.d.
Facts onRhel(Facts facts)
{
    std::set<std::string> files;
    for (const std::string &file : facts.files)
        files.insert(file.rfind("/etc/init.d/", 0) == 0 || file.rfind("/etc/rc", 0) == 0 ? "/etc/rc.d/" + file.substr(5)
                                                                                         : file);
    facts.files = files;
    return facts;
}

const Facts kRhelRegistered = onRhel(kRpmSelfRegistered);

// Switched off with chkconfig: K links in every level.
Facts off(Facts facts)
{
    for (char level : {'2', '3', '4', '5'}) {
        facts.files.erase(std::string("/etc/rc.d/rc") + level + ".d/S50xmService");
        facts.files.insert(std::string("/etc/rc.d/rc") + level + ".d/K01xmService");
    }
    return facts;
}

// Stopped after it ran: its logs stay.
Facts ran(Facts facts)
{
    facts.files = facts.files + kLogs;
    return facts;
}

// An administrator's mask, and their copy of the unit with a line added.
const char *const kMask = "systemctl mask xmService.service";
const char *const kEdit = "cp /lib/systemd/system/xmService.service /etc/systemd/system/\n"
                          "sed -i '/^ExecStart=/a Nice=5' /etc/systemd/system/xmService.service";
const char *const kEdited = "/etc/systemd/system/xmService.service";

Facts masked(Facts facts)
{
    facts.unit = "/etc/systemd/system/xmService.service -> /dev/null";
    facts.systemd = "masked";
    facts.files.insert("/etc/systemd/system/xmService.service");
    return facts;
}

// Nothing of deb-systemd-helper's: the mask kept it from enabling.
Facts debMasked()
{
    Facts facts = masked(kDebRegistered);
    facts.enabled = "no";
    facts.files.erase(kDebHelperState);
    return facts;
}

Facts edited(Facts facts)
{
    facts.unit = "/etc/systemd/system/xmService.service /usr/sbin/xmService";
    facts.files.insert(kEdited);
    return facts;
}

// The init commands that the RPM's scriptlets run. The Debian package's are
// run by Debian's own helpers, whose command lines are theirs to change:
// its cases check only what came of them.
const Lines kRpmStart = {"systemctl is-enabled xmService.service",
                         "systemctl --no-reload preset xmService.service",
                         "systemctl --quiet is-enabled xmService.service",
                         "systemctl daemon-reload",
                         "systemctl start xmService.service",
                         "systemctl --quiet is-active xmService.service"};
const Lines kRpmRestart = {"systemctl is-enabled xmService.service", "systemctl --quiet is-enabled xmService.service",
                           "systemctl daemon-reload", "systemctl try-restart xmService.service",
                           "systemctl --quiet is-active xmService.service"};
const Lines kRpmTakeOver = {"systemctl stop xmService.service", "systemctl --system daemon-reload"};
const Lines kRpmSysVRestart = {"service xmService status", "service xmService stop", "service xmService start"};
const Lines kRpmStop = {"systemctl stop xmService.service", "systemctl --no-reload disable xmService.service",
                        "systemctl daemon-reload"};

// A copy of the agent on root's PATH ahead of the package's, which nothing
// of the package may run.
const char *const kDecoy = "mkdir -p /usr/local/sbin\n"
                           "printf '#!/bin/sh\\necho \"$*\" >>/tmp/decoy-ran\\n' >/usr/local/sbin/xmService\n"
                           "chmod 755 /usr/local/sbin/xmService\n";

// What an administrator or an image does before the package comes. An
// older package that shipped only the binary and ran "xmService install".
const char *const kOlderPackage = "cp /opt/xmservice/xmService /usr/sbin/xmService\n/usr/sbin/xmService install";
// "chkconfig xmService off" after a stop: K links where the agent made S
// links, relative as chkconfig makes them.
const char *const kChkconfigOff = "service xmService stop\n"
                                  "for level in 2 3 4 5; do\n"
                                  "    rm -f /etc/rc$level.d/S50xmService\n"
                                  "    ln -s ../init.d/xmService /etc/rc$level.d/K01xmService\n"
                                  "done";
// A hardened image's site policy.
const char *const kPresetDisables = "mkdir -p /etc/systemd/system-preset\n"
                                    "echo 'disable *' >/etc/systemd/system-preset/00-site.preset";
// A minimal image: no diffutils, no findutils (the facts still find them).
const char *const kNoDiffFind = "mkdir -p /usr/libexec/xm-hidden\n"
                                "mv /usr/bin/cmp /usr/bin/find /usr/bin/xargs /usr/libexec/xm-hidden/";

#define READ_ONLY(dir) "mount --bind " dir " " dir " && mount -o remount,bind,ro " dir

const Case kDebOnSystemd[] = {
    {.name = "install",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = active(kDebRegistered),
     .said = {"install Success: registered for systemd and SysV init; started"}},
    {.name = "upgrade",
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = active(kDebRegistered),
     .said = {"Unpacking xmservice (" XM_NEXT_VERSION ") over (" XM_VERSION ")", "restarted"}},
    {.name = "reinstall",
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = active(kDebRegistered),
     .said = {"install Success: registered for systemd and SysV init; restarted"}},
    {.name = "remove",
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -r xmservice"}},
     .facts = kDebRemoved,
     .said = {"uninstall Success: stopped; the registration stays, out of use, until purge (dpkg -P)"}},
    {.name = "purge",
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -P xmservice"}},
     .facts = kNothing,
     .said = {"uninstall Success: stopped", "uninstall Success: unregistered from systemd and SysV init"}},
    // Debian's order: the administrator's disable outlives a removal.
    {.name = "disabled, removed, installed again",
     .before = "$DPKG -i /tmp/old.deb\nsystemctl disable xmService.service",
     .steps = {{"$DPKG -r xmservice"}, {"$DPKG -i /tmp/old.deb"}},
     .facts = disabled(kDebRegistered),
     .said = {"uninstall Success",
              "install Success: registered for systemd and SysV init; not started: it is disabled"}},
    // The hand install's unit in /etc would win over the package's.
    {.name = "hand install",
     .before = "/opt/xmservice/xmService install",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = active(kDebRegistered),
     .said = {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
              "/opt/xmservice/xmService, with the package's unit",
              "install Success"}},
    // The administrator's own unit is theirs: kept, and said to win.
    {.name = "edited unit",
     .before = std::string("$DPKG -i /tmp/old.deb\n") + kEdit,
     .steps = {{"$DPKG -i /tmp/new.deb"}, {"grep -q '^Nice=5$' /etc/systemd/system/xmService.service"}},
     .facts = active(edited(kDebRegistered)),
     .said = {"xmservice: keeping /etc/systemd/system/xmService.service, which is not what `xmService install` writes: "
              "it overrides the package's unit",
              "restarted"}},
    {.name = "masked",
     .before = kMask,
     .steps = {{"$DPKG -i /tmp/old.deb"}, {"$DPKG -i /tmp/new.deb"}},
     .facts = debMasked(),
     .said = {"install Success: xmService.service is masked (/etc/systemd/system/xmService.service): the mask "
              "stays and nothing was started",
              "the mask stays and nothing was started"}},
    // The older package's unit is replaced; the administrator's disable
    // carries over to the package's.
    {.name = "older package, disabled",
     .before = std::string(kOlderPackage) + "\nsystemctl disable xmService.service\nsystemctl stop xmService.service",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = disabled(kDebRegistered),
     .said = {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
              "/usr/sbin/xmService, with the package's unit",
              "install Success: registered for systemd and SysV init; not started: it is disabled"}},
    {.name = "binary gone",
     .before = "$DPKG -i /tmp/old.deb\nrm /usr/sbin/xmService",
     .steps = {{"$DPKG -r xmservice"}, {"$DPKG -P xmservice"}},
     .facts = kNothing,
     .said = {"uninstall Success"}},
};

// Here the package's init script really runs the agent, so which binary
// runs, and how many, is seen in /proc.
const Case kDebOnSysV[] = {
    {.name = "install",
     .init = Init::SysV,
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"Starting xmService", "install Success: registered for systemd and SysV init; started"}},
    {.name = "upgrade",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = kDebRunning,
     .said = {"Stopping xmService", "Stopped", "Starting xmService", "restarted"}},
    {.name = "reinstall",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"Stopping xmService", "Stopped", "Starting xmService", "restarted"}},
    {.name = "remove",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -r xmservice"}},
     .facts = kDebRemovedRan,
     .said = {"Stopped", "uninstall Success"}},
    {.name = "purge",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -P xmservice"}, {"[ ! -e /run/xmService.lock ]"}},
     .facts = kNothing,
     .said = {"Stopped", "uninstall Success"}},
    // Its agent runs from /opt; dpkg would ask about the script it finds.
    {.name = "hand install",
     .init = Init::SysV,
     .before = "/opt/xmservice/xmService install\n/etc/init.d/xmService start",
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null"}},
     .facts = kDebRunning,
     .said = {"replacing /etc/init.d/xmService, which `xmService install` wrote for /opt/xmservice/xmService, with "
              "the package's script",
              "Stopped", "Starting xmService", "install Success"}},
    {.name = "older package, disabled",
     .init = Init::SysV,
     .before = std::string(kOlderPackage) + "\nupdate-rc.d xmService disable\n/etc/init.d/xmService stop",
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null"}},
     .facts = ran(disabled(kDebRegistered)),
     .said = {"replacing /etc/init.d/xmService, which `xmService install` wrote for /usr/sbin/xmService, with the "
              "package's script",
              "install Success: registered for systemd and SysV init; not started: it is not enabled in runlevel 2"}},
    {.name = "binary gone",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\nrm /usr/sbin/xmService",
     .steps = {{"$DPKG -r xmservice"}, {"$DPKG -P xmservice"}},
     .facts = kNothing,
     .said = {"Stopped", "uninstall Success"}},
    // The administrator deleted the init script, a conffile: the agent it
    // started is stopped all the same.
    {.name = "init script deleted",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\nrm /etc/init.d/xmService",
     .steps = {{"$DPKG -r xmservice"}, {"$DPKG -P xmservice"}},
     .facts = kNothing,
     .said = {"xmservice: stopped the agent (process ", "uninstall Success"}},
    // A starter's descriptor held by the agent would keep cat waiting.
    {.name = "descriptors of the starter",
     .init = Init::SysV,
     .steps = {{"($DPKG -i /tmp/old.deb 3>&1 >/dev/null) | timeout 60 cat"}},
     .facts = kDebRunning},
    // The closing line says what happened, wherever the package goes in.
    {.name = "disabled, then upgraded",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\n/etc/init.d/xmService stop\nupdate-rc.d xmService disable",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts =
         [] {
             Facts facts = disabled(kDebRegistered);
             facts.files = facts.files + kLogs;
             return facts;
         }(),
     .said = {"install Success: registered for systemd and SysV init; not started: it is not enabled in runlevel 2"}},
    {.name = "runlevel 1",
     .init = Init::SysV,
     .before = runlevel("N 1"),
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRegistered,
     .said = {"install Success: registered for systemd and SysV init; not started: it is not enabled in runlevel 1; "
              "it starts at the next boot"}},
    {.name = "chroot without policy-rc.d",
     .init = Init::SysV,
     .before = runlevel(""),
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRegistered,
     .said = {"install Success: registered for systemd and SysV init; not started: no init system runs here; it "
              "starts at the next boot"}},
    {.name = "container, policy-rc.d allows",
     .init = Init::SysV,
     .before = runlevel("") + policy(0),
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"install Success: registered for systemd and SysV init; started"}},
    {.name = "container, policy-rc.d answers 104",
     .init = Init::SysV,
     .before = runlevel("") + policy(104),
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"install Success: registered for systemd and SysV init; started"}},
    {.name = "masked",
     .init = Init::SysV,
     .before = kMask,
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = debMasked(),
     .said = {"the mask stays and nothing was started"}},
    // insserv orders the boot: the script stays in its order across an
    // upgrade and leaves it on purge.
    {.name = "upgrade with insserv",
     .init = Init::SysVInsserv,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/new.deb"}, {"grep -q '^TARGETS = .*xmService' /etc/init.d/.depend.start"}},
     .facts = kDebRunning,
     .said = {"Stopped", "Starting xmService", "restarted"}},
    {.name = "purge with insserv",
     .init = Init::SysVInsserv,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -P xmservice"}, {"! grep -q xmService /etc/init.d/.depend.start /etc/init.d/.depend.stop"}},
     .facts = kNothing,
     .said = {"Stopped", "uninstall Success"}},
    {.name = "copy on PATH",
     .init = Init::SysV,
     .before = kDecoy,
     .steps =
         {{"$DPKG -i /tmp/old.deb"}, {"$DPKG -i /tmp/new.deb"}, {"$DPKG -r xmservice"}, {"[ ! -e /tmp/decoy-ran ]"}},
     .facts = kDebRemovedRan,
     .said = {"started", "restarted", "uninstall Success"}},
};

// No init runs and policy-rc.d answers 101: registered for the systemd the
// image will boot (and SysV init), nothing started.
const Case kDebIntoImage[] = {
    {.name = "install",
     .init = Init::Image,
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRegistered,
     .said = {"not started: policy-rc.d forbids it here; it starts at the next boot"}},
    {.name = "upgrade",
     .init = Init::Image,
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = kDebRegistered,
     .said = {"not started: policy-rc.d forbids it here; it starts at the next boot"}},
};

const Case kDebFailedRegistration[] = {
    {.name = "unit not enabled",
     .before = READ_ONLY("/etc/systemd/system"),
     .steps = {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/systemd/system && $DPKG --configure -a"}},
     .facts = active(kDebRegistered),
     .said = {"xmservice: could not enable xmService.service for systemd",
              "fix the cause, then run: dpkg --configure -a", "install Success"},
     .clean = false},
    // dpkg itself refuses to unpack, before any script has run.
    {.name = "read-only init.d",
     .init = Init::SysV,
     .before = READ_ONLY("/etc/init.d"),
     .steps = {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/init.d && $DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"'./etc/init.d/xmService'", "Read-only file system", "Starting xmService", "install Success"},
     .clean = false},
    {.name = "no rc2.d link",
     .init = Init::SysV,
     .before = READ_ONLY("/etc/rc2.d"),
     .steps = {{"$DPKG -i /tmp/old.deb", 1}, {"umount /etc/rc2.d && $DPKG --configure -a"}},
     .facts = kDebRunning,
     .said = {"xmservice: update-rc.d made no link to /etc/init.d/xmService in /etc/rc2.d",
              "fix the cause, then run: dpkg --configure -a", "Starting xmService", "install Success"},
     .clean = false},
};

// The machine runs its own agent, /usr/sbin/xmService, while an image is
// built in /img: a chroot with its own /proc, whose /usr is the machine's
// seen through an overlay. The machine's agent is started through the
// image's view of that file, so that from the image its executable reads
// /usr/sbin/xmService as on a machine whose root is the real one (this
// root is itself a chroot, whose own paths read from /img with its prefix).
const char *const kMachineAgentAndImage = R"sh(. /opt/test/lib.sh
cp /opt/xmservice/xmService /usr/sbin/xmService
mkdir -p /img/usr /img/.usr/upper /img/.usr/work /img/proc /img/dev /img/tmp /img/run /img/root /img/var/log \
    /img/var/lib/dpkg/info /img/var/lib/dpkg/updates /img/var/lib/dpkg/triggers /img/etc/init.d /img/etc/rcS.d \
    /img/etc/systemd/system
mount -t overlay overlay -o lowerdir=/usr,upperdir=/img/.usr/upper,workdir=/img/.usr/work /img/usr
/img/usr/sbin/xmService &
await_signal_wait $!
for dir in bin sbin lib lib64; do ln -s usr/$dir /img/$dir; done
ln -s /run /img/var/run
for level in 0 1 2 3 4 5 6; do mkdir -p /img/etc/rc$level.d; done
cp -a /etc/passwd /etc/group /etc/alternatives /img/etc/
: >/img/var/lib/dpkg/status
: >/img/var/lib/dpkg/available
rpm --root /img --initdb
: >/img/dev/null
mount --bind /dev/null /img/dev/null
mount -t proc proc /img/proc
cp /tmp/old.deb /tmp/old.rpm /img/tmp/
)sh";

// The image's package saw no agent of its own, and left the machine's,
// whose file the image's package replaced.
const Facts kMachineAgentOnly = {.agents = "/img/usr/sbin/xmService (deleted)"};
const char *const kNoAgentStopped = "! grep -q 'which no init system stopped' /tmp/steps.out";

const Case kDebIntoChroot[] = {
    {.name = "chroot",
     .init = Init::Image,
     .before = kMachineAgentAndImage,
     .steps = {{"chroot /img $DPKG -i /tmp/old.deb"}, {"chroot /img $DPKG -r xmservice"}, {kNoAgentStopped}},
     .facts = kMachineAgentOnly,
     .said = {"install Success: registered for systemd and SysV init; not started: policy-rc.d forbids it here",
              "uninstall Success: stopped"}},
    {.name = "dpkg root",
     .init = Init::Image,
     .before = kMachineAgentAndImage,
     .steps = {{"$DPKG --root=/img -i /tmp/old.deb"}, {"$DPKG --root=/img -P xmservice"}, {kNoAgentStopped}},
     .facts = kMachineAgentOnly,
     .said = {"not started: policy-rc.d forbids it here", "uninstall Success: unregistered"}},
};

// A package that owns a file of this one's: dpkg refuses the unpack after
// the preinst has taken over what a hand install registered.
const char *const kConflicting = R"SH(mkdir -p /tmp/other/DEBIAN /tmp/other/usr/share/man/man8
echo other | gzip >/tmp/other/usr/share/man/man8/xmService.8.gz
printf 'Package: other\nVersion: 1\nArchitecture: all\nMaintainer: o <o@example.org>\nDescription: o\n' \
    >/tmp/other/DEBIAN/control
dpkg-deb --root-owner-group -b /tmp/other /tmp/other.deb
$DPKG -i /tmp/other.deb
)SH";

const char *const kPutBack = "put back the definition that `xmService install` wrote, which the failed install had "
                             "taken over, and started it again";
const char *const kNothingSetAside = "[ ! -e /var/lib/xmservice ]";

// The hand install's own registration, as it was before.
const Facts kHandUnit = {
    .unit = "/etc/systemd/system/xmService.service /opt/xmservice/xmService",
    .systemd = "enabled",
    .enabled = "/etc/systemd/system/xmService.service",
    .files = {"/etc/systemd/system/xmService.service"},
    .active = "yes",
};

const Facts kHandScriptRunning = {
    .systemd = "enabled",
    .script = "'/opt/xmservice/xmService' 755",
    .files = {"/etc/init.d/xmService", "/etc/rc0.d/K02xmService", "/etc/rc1.d/K02xmService", "/etc/rc2.d/S50xmService",
              "/etc/rc3.d/S50xmService", "/etc/rc4.d/S50xmService", "/etc/rc5.d/S50xmService",
              "/etc/rc6.d/K02xmService", "/var/log/xmService.err", "/var/log/xmService.log", "/run/xmService.pid"},
    .agents = "/opt/xmservice/xmService",
};

const Case kDebFailedUnpack[] = {
    {.name = "file conflict after a hand install",
     .before = std::string(kConflicting) + "/opt/xmservice/xmService install",
     .steps = {{"$DPKG -i /tmp/old.deb", 1}, {kNothingSetAside}},
     .facts = kHandUnit,
     .said = {"replacing /etc/systemd/system/xmService.service", "trying to overwrite", kPutBack},
     .clean = false},
    {.name = "file conflict after a hand install under SysV",
     .init = Init::SysV,
     .before = std::string(kConflicting) + "/opt/xmservice/xmService install\n/etc/init.d/xmService start",
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null", 1}, {kNothingSetAside}},
     .facts = kHandScriptRunning,
     .said = {"replacing /etc/init.d/xmService", "Stopped", "trying to overwrite", "Starting xmService", kPutBack},
     .clean = false},
};

// An administrator runs the init script by hand where systemd runs the
// unit's agent (which writes no PID file): the action goes to systemd.
const Case kDebScriptUnderSystemd[] = {
    {.name = "script by hand",
     .before = "$DPKG -i /tmp/old.deb\n. /opt/test/lib.sh\n/usr/sbin/xmService &\nawait_signal_wait $!",
     .steps = {{"/etc/init.d/xmService status"}, {"/etc/init.d/xmService start"}},
     .facts =
         [] {
             Facts facts = active(kDebRegistered);
             facts.agents = "/usr/sbin/xmService";
             return facts;
         }(),
     .said = {"Starting xmService (via systemctl)"}},
};

const Case kRpmLife[] = {
    {.name = "install",
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .log = kRpmStart,
     .facts = active(kRpmRegistered),
     .said = {"install Success: registered for systemd; started"}},
    {.name = "upgrade",
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .log = kRpmRestart,
     .facts = active(kRpmRegistered),
     .said = {"install Success: registered for systemd; restarted"}},
    {.name = "reinstall",
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -U --replacepkgs /tmp/old.rpm"}},
     .log = kRpmRestart,
     .facts = active(kRpmRegistered),
     .said = {"restarted"}},
    {.name = "remove",
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -e xmservice"}},
     .log = kRpmStop,
     .facts = kNothing,
     .said = {"uninstall Success"}},
    {.name = "image",
     .init = Init::Image,
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .log = Lines{"systemctl is-enabled xmService.service", "systemctl --no-reload preset xmService.service",
                  "systemctl --quiet is-enabled xmService.service"},
     .facts = kRpmRegistered,
     .said = {"not started: systemd is not running; it starts at the next boot"}},
    {.name = "hand install",
     .before = "/opt/xmservice/xmService install",
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .log = kRpmTakeOver + kRpmStart,
     .facts = active(kRpmRegistered),
     .said = {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
              "/opt/xmservice/xmService, with the package's unit",
              "started"}},
    {.name = "edited unit",
     .before = std::string("$RPM -i /tmp/old.rpm\n") + kEdit,
     .steps = {{"$RPM -U /tmp/new.rpm"}, {"grep -q '^Nice=5$' /etc/systemd/system/xmService.service"}},
     .log = kRpmRestart,
     .facts = active(edited(kRpmRegistered)),
     .said = {"xmservice: keeping /etc/systemd/system/xmService.service, which is not what `xmService install` writes: "
              "it overrides the package's unit",
              "restarted"}},
    {.name = "masked",
     .before = kMask,
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"$RPM -U /tmp/new.rpm"}},
     .log = Lines{"systemctl is-enabled xmService.service", "systemctl is-enabled xmService.service"},
     .facts =
         [] {
             Facts facts = masked(kRpmRegistered);
             facts.enabled = "no";
             return facts;
         }(),
     .said = {"install Success: xmService.service is masked: the mask stays and nothing was started",
              "the mask stays and nothing was started"}},
    // The site's preset is the administrator's choice.
    {.name = "preset disables",
     .before = kPresetDisables,
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"$RPM -U --replacepkgs /tmp/old.rpm"}, {"$RPM -U /tmp/new.rpm"}},
     .log = Lines{"systemctl is-enabled xmService.service", "systemctl --no-reload preset xmService.service",
                  "systemctl --quiet is-enabled xmService.service", "systemctl daemon-reload",
                  "systemctl --quiet is-active xmService.service"} +
            kRpmRestart + kRpmRestart,
     .facts = {.unit = "/lib/systemd/system/xmService.service /usr/sbin/xmService", .systemd = "disabled"},
     .said = {"install Success: registered for systemd; not started: a preset disables it",
              "install Success: registered for systemd; not started: it is disabled",
              "install Success: registered for systemd; not started: it is disabled"}},
    {.name = "hand install, without diffutils and findutils",
     .before = std::string(kNoDiffFind) + "\n/opt/xmservice/xmService install",
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .log = kRpmTakeOver + kRpmStart,
     .facts = active(kRpmRegistered),
     .said = {"replacing /etc/systemd/system/xmService.service, which `xmService install` wrote for "
              "/opt/xmservice/xmService, with the package's unit",
              "started"}},
    {.name = "binary gone",
     .before = "$RPM -i /tmp/old.rpm\nrm /usr/sbin/xmService",
     .steps = {{"$RPM -e xmservice"}},
     .log = kRpmStop,
     .facts = kNothing,
     .said = {"uninstall Success"}},
    {.name = "copy on PATH",
     .before = kDecoy,
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"$RPM -U /tmp/new.rpm"}, {"$RPM -e xmservice"}, {"[ ! -e /tmp/decoy-ran ]"}},
     .log = kRpmStart + kRpmRestart + kRpmStop,
     .facts = kNothing,
     .said = {"started", "restarted", "uninstall Success"}},
};

// No systemd: the agent registers itself, and the SysV script it writes
// really runs the agent.
const Case kRpmWithoutSystemd[] = {
    // An upgrade rewrites the definition with the new binary.
    {.name = "upgrade",
     .init = Init::NoSystemd,
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .log = kRpmSysVRestart,
     .facts = running(kRpmSelfRegistered),
     .said = {"uninstall Success", "install Success",
              "install Success: registered (/etc/init.d/xmService); restarted"}},
    // The logs of the SysV script go with the package.
    {.name = "remove",
     .init = Init::NoSystemd,
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -e xmservice"}},
     .log = Lines{"service xmService stop"},
     .facts = kNothing,
     .said = {"uninstall Success"}},
    {.name = "hand install",
     .init = Init::NoSystemd,
     .before = "/opt/xmservice/xmService install",
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .log = kRpmSysVRestart,
     .facts = running(kRpmSelfRegistered),
     .said = {"xmservice: replacing /etc/init.d/xmService, which `xmService install` wrote for "
              "/opt/xmservice/xmService, with the package's",
              "install Success: registered (/etc/init.d/xmService); started"}},
    {.name = "binary gone",
     .init = Init::NoSystemd,
     .before = "$RPM -i /tmp/old.rpm\nrm /usr/sbin/xmService",
     .steps = {{"$RPM -e xmservice"}},
     .log = Lines{"service xmService stop"},
     .facts = kNothing,
     .said = {"/usr/sbin/xmService is gone", "uninstall Success"}},
    // The administrator deleted the definition: the agent is stopped all
    // the same, saying what the agent's uninstall could not do.
    {.name = "init script deleted",
     .init = Init::NoSystemd,
     .before = "$RPM -i /tmp/old.rpm\nrm /etc/init.d/xmService",
     .steps = {{"$RPM -e xmservice"}},
     .log = Lines{"service xmService stop"},
     .facts = kNothing,
     .said = {"xmservice: stopped the agent (process ", "uninstall Success"},
     .clean = false},
    // An image being built, or a chroot: registered for the next boot,
    // nothing started.
    {.name = "no init running",
     .init = Init::NoInit,
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"$RPM -U /tmp/new.rpm"}},
     .log = Lines{},
     // The script's logs are made, owned by the package, as it is registered.
     .facts = ran(kRpmSelfRegistered),
     .said = {"install Success: registered (/etc/init.d/xmService); not started: no init system runs here; it starts "
              "at the next boot",
              "not started: no init system runs here"}},
};

// SysV init on RHEL's layout, where the administrator switches the agent
// off with chkconfig: every upgrade keeps the registration as it was, and
// runs the agent again only where it ran.
const Case kRpmOnRhel[] = {
    {.name = "upgrade",
     .init = Init::Rhel,
     .before = "$RPM -i /tmp/old.rpm",
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .log = kRpmSysVRestart,
     .facts = running(kRhelRegistered),
     .said = {"install Success: registered (/etc/init.d/xmService); restarted"}},
    {.name = "off, then upgraded",
     .init = Init::Rhel,
     .before = std::string("$RPM -i /tmp/old.rpm\n") + kChkconfigOff,
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .log = Lines{"service xmService status"},
     .facts = ran(off(kRhelRegistered)),
     .said = {"install Success: registered (/etc/init.d/xmService); not started: it was not running"}},
    {.name = "stopped, then upgraded",
     .init = Init::Rhel,
     .before = "$RPM -i /tmp/old.rpm\nservice xmService stop",
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .log = Lines{"service xmService status"},
     .facts = ran(kRhelRegistered),
     .said = {"install Success: registered (/etc/init.d/xmService); not started: it was not running"}},
    {.name = "off, then removed",
     .init = Init::Rhel,
     .before = std::string("$RPM -i /tmp/old.rpm\n") + kChkconfigOff,
     .steps = {{"$RPM -e xmservice"}},
     .log = Lines{"service xmService stop"},
     .facts = kNothing,
     .said = {"uninstall Success"}},
    {.name = "init script deleted, without diffutils and findutils",
     .init = Init::Rhel,
     .before = std::string("$RPM -i /tmp/old.rpm\n") + kNoDiffFind + "\nrm /etc/init.d/xmService",
     .steps = {{"$RPM -e xmservice"}},
     .log = Lines{"service xmService stop"},
     .facts = kNothing,
     .said = {"xmservice: stopped the agent (process ", "uninstall Success"},
     .clean = false},
};

// Upstart on an RPM machine: the job runs under the stand-in init, which
// knows a job file only as the real one does. How often the scriptlets
// ask it how the job is going is theirs: these cases check what came of it.
const Facts kUpstartRegistered = {
    .unit = "/lib/systemd/system/xmService.service /usr/sbin/xmService",
    .systemd = "disabled",
    .files = {"/etc/init/xmService.conf"},
};

const Facts kUpstartRunning = [] {
    Facts facts = kUpstartRegistered;
    facts.agents = "/usr/sbin/xmService";
    return facts;
}();

const Case kRpmOnUpstart[] = {
    {.name = "install",
     .init = Init::Upstart,
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .facts = kUpstartRunning,
     .said = {"install Success: registered (/etc/init/xmService.conf); started"}},
    {.name = "upgrade",
     .init = Init::Upstart,
     .before = "$RPM -i /tmp/old.rpm",
     // The package's own job is no hand install's.
     .steps = {{"$RPM -U /tmp/new.rpm"}, {"case $(cat /tmp/steps.out) in *replacing*) false ;; esac"}},
     .facts = kUpstartRunning,
     .said = {"install Success: registered (/etc/init/xmService.conf); restarted"}},
    {.name = "stopped, then upgraded",
     .init = Init::Upstart,
     .before = "$RPM -i /tmp/old.rpm\ninitctl stop xmService",
     .steps = {{"$RPM -U /tmp/new.rpm"}},
     .facts = kUpstartRegistered,
     .said = {"install Success: registered (/etc/init/xmService.conf); not started: it was not running"}},
    // The agent's settings end the job's script before the agent runs.
    {.name = "job fails",
     .init = Init::Upstart,
     .before = "mkdir -p /etc/sysconfig\necho 'exit 3' >/etc/sysconfig/xmService",
     .steps = {{"$RPM -i /tmp/old.rpm"}},
     .facts =
         [] {
             Facts facts = kUpstartRegistered;
             facts.files.insert("/etc/sysconfig/xmService");
             return facts;
         }(),
     .said = {"install Success: registered (/etc/init/xmService.conf); not started (see: initctl status xmService)"}},
};

// rpm reports a failed scriptlet as a warning and exits 0: the scriptlet's
// own lines say what is wrong, and a reinstall registers again.
const Case kRpmFailedRegistration[] = {
    {.name = "unit not enabled",
     .before = READ_ONLY("/etc/systemd/system"),
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"umount /etc/systemd/system && $RPM -U --replacepkgs /tmp/old.rpm"}},
     // The preset itself fails, before anything could be enabled.
     .log =
         Lines{"systemctl is-enabled xmService.service", "systemctl --no-reload preset xmService.service"} + kRpmStart,
     .facts = active(kRpmRegistered),
     .said = {"xmservice: could not enable xmService.service for systemd",
              "fix the cause, then run: rpm -U --replacepkgs", "scriptlet failed, exit status 1",
              "install Success: registered for systemd; started"},
     .clean = false},
};

const Case kRpmIntoChroot[] = {
    {.name = "rpm root",
     .init = Init::Image,
     .before = kMachineAgentAndImage,
     .steps = {{"$RPM --root /img -i /tmp/old.rpm"}, {"$RPM --root /img -e xmservice"}, {kNoAgentStopped}},
     .facts = kMachineAgentOnly,
     .said = {"not started: systemd is not running", "uninstall Success"}},
};

// systemd comes in the same transaction, named after the agent, as in an
// image's first install: a package that only puts systemctl in place.
const char *const kSystemdPackage = R"SH(mkdir -p /tmp/sd/SPECS
cat >/tmp/sd/SPECS/systemd.spec <<'SPEC'
Name: systemd
Version: 252
Release: 1
Summary: systemctl alone
License: MIT
BuildArch: noarch
%description
systemctl alone.
%install
install -D -m 0755 /tmp/systemctl %{buildroot}/usr/bin/systemctl
%files
/usr/bin/systemctl
SPEC
rpmbuild --quiet -bb --define '_topdir /tmp/sd' /tmp/sd/SPECS/systemd.spec
)SH";

// What the RPM owns, and what rpm -V says of it.
const Case kRpmOwnFiles[] = {
    {.name = "in one transaction with systemd",
     .init = Init::NoInit,
     .before = kSystemdPackage,
     .steps = {{"$RPM -i /tmp/old.rpm /tmp/sd/RPMS/noarch/systemd-252-1.noarch.rpm"}, {"$RPM -e xmservice"}},
     .facts = kNothing,
     .said = {"install Success: registered for systemd; not started: systemd is not running", "uninstall Success"}},
    {.name = "in one transaction with systemd, named first",
     .init = Init::NoInit,
     .before = kSystemdPackage,
     .steps = {{"$RPM -i /tmp/sd/RPMS/noarch/systemd-252-1.noarch.rpm /tmp/old.rpm"}, {"$RPM -e xmservice"}},
     .facts = kNothing,
     .said = {"install Success: registered for systemd; not started: systemd is not running", "uninstall Success"}},
    {.name = "licence folder",
     .steps = {{"$RPM -i /tmp/old.rpm"},
               {"$RPM -e xmservice"},
               {"[ ! -e /usr/share/licenses/xmservice ] && [ ! -e /usr/share/doc/xmservice ]"}},
     .facts = kNothing},
    // The administrator starts the agent under a strict umask.
    {.name = "logs under umask 077",
     .init = Init::NoInit,
     .steps = {{"$RPM -i /tmp/old.rpm"}, {"umask 077 && service xmService start"}, {"$RPM -V xmservice"}},
     .facts = running(kRpmSelfRegistered)},
    // The README promises a quiet erase after an administrator's stop.
    {.name = "erase after initctl stop",
     .init = Init::Upstart,
     .before = "$RPM -i /tmp/old.rpm\ninitctl stop xmService",
     .steps = {{"$RPM -e xmservice"}},
     .facts = kNothing,
     .said = {"uninstall Success"}},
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
INSTANTIATE_TEST_SUITE_P(IntoChroot, DebianPackageLife, testing::ValuesIn(kDebIntoChroot), caseName);
INSTANTIATE_TEST_SUITE_P(FailedUnpack, DebianPackageLife, testing::ValuesIn(kDebFailedUnpack), caseName);
INSTANTIATE_TEST_SUITE_P(ScriptUnderSystemd, DebianPackageLife, testing::ValuesIn(kDebScriptUnderSystemd), caseName);
INSTANTIATE_TEST_SUITE_P(Systemd, RpmPackageLife, testing::ValuesIn(kRpmLife), caseName);
INSTANTIATE_TEST_SUITE_P(WithoutSystemd, RpmPackageLife, testing::ValuesIn(kRpmWithoutSystemd), caseName);
INSTANTIATE_TEST_SUITE_P(RhelLayout, RpmPackageLife, testing::ValuesIn(kRpmOnRhel), caseName);
INSTANTIATE_TEST_SUITE_P(Upstart, RpmPackageLife, testing::ValuesIn(kRpmOnUpstart), caseName);
INSTANTIATE_TEST_SUITE_P(FailedRegistration, RpmPackageLife, testing::ValuesIn(kRpmFailedRegistration), caseName);
INSTANTIATE_TEST_SUITE_P(IntoChroot, RpmPackageLife, testing::ValuesIn(kRpmIntoChroot), caseName);
INSTANTIATE_TEST_SUITE_P(OwnFiles, RpmPackageLife, testing::ValuesIn(kRpmOwnFiles), caseName);

// What the packages keep for themselves, and what they must find, each
// looked at where it shows.
const Case kDebStateAndAgents[] = {
    // The mark that carries an old disable over is used once: the
    // administrator's later enable outlives an upgrade.
    {.name = "older package disabled, then enabled and upgraded",
     .before = std::string(kOlderPackage) +
               "\nsystemctl disable xmService.service\nsystemctl stop xmService.service\n$DPKG -i /tmp/old.deb",
     .steps = {{"systemctl enable xmService.service"},
               {"systemctl start xmService.service"},
               {"$DPKG -i /tmp/new.deb"}},
     .facts = active(kDebRegistered),
     .said = {"restarted"}},
    {.name = "older package disabled, then enabled and upgraded, SysV",
     .init = Init::SysV,
     .before = std::string(kOlderPackage) +
               "\nupdate-rc.d xmService disable\n/etc/init.d/xmService stop\n$DPKG -i /tmp/old.deb </dev/null",
     .steps = {{"update-rc.d xmService enable"}, {"invoke-rc.d xmService start"}, {"$DPKG -i /tmp/new.deb"}},
     .facts = kDebRunning,
     .said = {"restarted"}},
    // A removal leaves its mark in /var/lib/xmservice; purge leaves nothing.
    {.name = "removed, then purged",
     .before = "$DPKG -i /tmp/old.deb",
     .steps = {{"$DPKG -r xmservice"},
               {"[ -e /var/lib/xmservice/script-disabled ]"},
               {"$DPKG -P xmservice"},
               {"[ ! -e /var/lib/xmservice ]"}},
     .facts = kNothing},
    // An agent that no init script can stop, whose executable went too:
    // found all the same, by what the kernel says of a deleted one.
    {.name = "init script and binary deleted",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\nrm /etc/init.d/xmService /usr/sbin/xmService",
     .steps = {{"$DPKG -r xmservice"}, {"$DPKG -P xmservice"}},
     .facts = kNothing,
     .said = {"xmservice: stopped the agent (process ", "uninstall Success"}},
};

const Case kRpmAgents[] = {
    {.name = "init script and binary deleted",
     .init = Init::NoSystemd,
     .before = "$RPM -i /tmp/old.rpm\nrm /etc/init.d/xmService /usr/sbin/xmService",
     .steps = {{"$RPM -e xmservice"}},
     .facts = kNothing,
     .said = {"/usr/sbin/xmService is gone", "xmservice: stopped the agent (process ", "uninstall Success"}},
};

// An update-rc.d that refuses "defaults", as one refuses a script whose
// headers it cannot read: the configure fails.
const char *const kRefuseDefaults = R"SH(mkdir -p /usr/local/sbin
cat >/usr/local/sbin/update-rc.d <<'TOOL'
#!/bin/sh
case " $* " in
*" defaults "*)
    echo "update-rc.d: refused" >&2
    exit 1
    ;;
esac
exec /usr/sbin/update-rc.d "$@"
TOOL
chmod 755 /usr/local/sbin/update-rc.d
)SH";

// A hand install under SysV init, running.
const char *const kHandScript = "/opt/xmservice/xmService install\n/etc/init.d/xmService start";

// Its agent, disabled by hand in every level where it would start.
const char *const kHandScriptDisabled = "for level in 2 3 4 5; do\n"
                                        "    mv /etc/rc$level.d/S50xmService /etc/rc$level.d/K02xmService\n"
                                        "done";

Facts handScriptDisabled()
{
    Facts facts = kHandScriptRunning;
    for (char level : {'2', '3', '4', '5'}) {
        facts.files.erase(std::string("/etc/rc") + level + ".d/S50xmService");
        facts.files.insert(std::string("/etc/rc") + level + ".d/K02xmService");
    }
    facts.files.erase("/run/xmService.pid");
    facts.systemd = "disabled";
    facts.agents = "";
    return facts;
}

// Registered for systemd alone: the init script, a conffile, deleted by the
// administrator, whose links stay from before.
const Facts kDebWithoutScript = [] {
    Facts facts = kDebRegistered;
    facts.script = "";
    facts.files.erase("/etc/init.d/xmService");
    facts.files = facts.files + kLogs;
    return facts;
}();

// The agent that ran before the step, its executable replaced since.
Facts earlierRuns(Facts facts)
{
    facts = running(facts);
    facts.agents = "/usr/sbin/xmService (deleted)";
    return facts;
}

const char *const kUnfinishedPutBack =
    "put back the definition that `xmService install` wrote, which the unfinished install had taken over, and "
    "started it again";

// Every way through dpkg keeps what the administrator had, and the lines
// say what is so afterwards.
const Case kDebAdministratorsPaths[] = {
    // The purge puts back what the preinst set aside, before it takes away
    // the package's state.
    {.name = "failed configure, then purge, after a hand install",
     .init = Init::SysV,
     .before = std::string(kRefuseDefaults) + kHandScript,
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null", 1}, {"$DPKG -P xmservice"}, {kNothingSetAside}},
     .facts = kHandScriptRunning,
     .said = {"replacing /etc/init.d/xmService", "update-rc.d could not register", kUnfinishedPutBack,
              "uninstall Success"},
     .clean = false},
    {.name = "unpacked, then purged, after a hand install",
     .init = Init::SysV,
     .before = kHandScript,
     .steps = {{"$DPKG --unpack /tmp/old.deb </dev/null"}, {"$DPKG -P xmservice"}, {kNothingSetAside}},
     .facts = kHandScriptRunning,
     .said = {"replacing /etc/init.d/xmService", kUnfinishedPutBack, "uninstall Success"}},
    {.name = "unpacked, then purged, after a hand install under systemd",
     .before = "/opt/xmservice/xmService install",
     .steps = {{"$DPKG --unpack /tmp/old.deb"}, {"$DPKG -P xmservice"}, {kNothingSetAside}},
     .facts = kHandUnit,
     .said = {"replacing /etc/systemd/system/xmService.service", kUnfinishedPutBack, "uninstall Success"}},
    // dpkg never brings back a deleted conffile: SysV init is left out,
    // saying so, and nothing claims a start at the next boot.
    {.name = "init script deleted after a removal",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\n$DPKG -r xmservice\nrm /etc/init.d/xmService",
     .steps = {{"$DPKG -i /tmp/old.deb"}, {"$DPKG -i /tmp/new.deb"}},
     .facts = kDebWithoutScript,
     .said = {"install Success: registered for systemd alone; not started: /etc/init.d/xmService is gone (dpkg -i "
              "--force-confmiss brings it back)\n",
              "install Success: registered for systemd alone; not started: /etc/init.d/xmService is gone"}},
    {.name = "init script deleted, then upgraded",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\nrm /etc/init.d/xmService",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = earlierRuns(kDebWithoutScript),
     .said = {"install Success: registered for systemd alone; not restarted: /etc/init.d/xmService is gone (dpkg -i "
              "--force-confmiss brings it back); the earlier agent (process "}},
    // A script in the conffile's place that runs another executable is a
    // hand install's, which dpkg, keeping its deleted conffile deleted,
    // leaves as the only thing that SysV init can run: it stays, and runs.
    {.name = "hand script after a removal",
     .init = Init::SysV,
     .before = std::string("$DPKG -i /tmp/old.deb\n$DPKG -r xmservice\nrm /etc/init.d/xmService\n") + kHandScript,
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null"}},
     .facts =
         [] {
             // The package's links, kept by the removal, now lead to it too.
             Facts facts = kHandScriptRunning;
             facts.unit = kDebRegistered.unit;
             facts.enabled = kDebRegistered.enabled;
             facts.files = facts.files + kDebRcLinks + std::set<std::string>{kDebHelperState};
             return facts;
         }(),
     .said = {"keeping /etc/init.d/xmService, which `xmService install` wrote for /opt/xmservice/xmService in the "
              "place of the package's script",
              "install Success: registered for systemd alone; not started: /etc/init.d/xmService is a hand install's"}},
    // The unwind says whether the hand install runs again.
    {.name = "file conflict after a disabled hand install under SysV",
     .init = Init::SysV,
     .before = std::string(kConflicting) + kHandScript + "\n" + kHandScriptDisabled,
     .steps = {{"$DPKG -i /tmp/old.deb </dev/null", 1}, {kNothingSetAside}},
     .facts = handScriptDisabled(),
     .said = {"replacing /etc/init.d/xmService", "trying to overwrite",
              "put back the definition that `xmService install` wrote, which the failed install had taken over, "
              "and could not start it again"},
     .clean = false},
    {.name = "file conflict after a hand install under policy-rc.d 101",
     .before = std::string(kConflicting) + "/opt/xmservice/xmService install\n" + policy(101),
     .steps = {{"$DPKG -i /tmp/old.deb", 1}, {kNothingSetAside}},
     .facts = kHandUnit,
     .said = {"replacing /etc/systemd/system/xmService.service", "trying to overwrite",
              "put back the definition that `xmService install` wrote, which the failed install had taken over, "
              "which still runs"},
     .clean = false},
    // A restart that did not happen is not said to have.
    {.name = "upgrade under policy-rc.d 101",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\n" + policy(101),
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = earlierRuns(kDebRegistered),
     .said = {"install Success: registered for systemd and SysV init; not restarted: policy-rc.d forbids it here; the "
              "earlier agent (process "}},
    {.name = "disabled while running, then upgraded",
     .init = Init::SysV,
     .before = "$DPKG -i /tmp/old.deb\nupdate-rc.d xmService disable",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = earlierRuns(disabled(kDebRegistered)),
     .said = {"install Success: registered for systemd and SysV init; not restarted: it is not enabled in runlevel 2; "
              "the earlier agent (process "}},
    // dpkg gives the configure after a failed one no old version.
    {.name = "failed configure, started, then upgraded",
     .init = Init::SysV,
     .before = std::string(kRefuseDefaults) +
               "$DPKG -i /tmp/old.deb\n/etc/init.d/xmService start\nrm /usr/local/sbin/update-rc.d",
     .steps = {{"$DPKG -i /tmp/new.deb"}},
     .facts = kDebRunning,
     .said = {"install Success: registered for systemd and SysV init; restarted"}},
    // The agent that a deleted hand script started runs on: the package's
    // takes its place.
    {.name = "hand install whose script was deleted",
     .init = Init::SysV,
     .before = std::string(kHandScript) + "\nrm /etc/init.d/xmService",
     .steps = {{"$DPKG -i /tmp/old.deb"}},
     .facts = kDebRunning,
     .said = {"stopped the agent (process ", ", /opt/xmservice/xmService) that a deleted init script had started",
              "install Success: registered for systemd and SysV init; started"}},
    // The hand install's unit in /etc is enabled by a link of the package's
    // name: the purge leaves it.
    {.name = "upgraded, hand install, purged",
     .before = "$DPKG -i /tmp/old.deb\n$DPKG -i /tmp/new.deb\n/opt/xmservice/xmService install",
     .steps = {{"$DPKG -P xmservice"}},
     .facts =
         [] {
             Facts facts = kHandUnit;
             facts.active = "no";
             return facts;
         }(),
     .said = {"uninstall Success: unregistered"}},
};

INSTANTIATE_TEST_SUITE_P(AdministratorsPaths, DebianPackageLife, testing::ValuesIn(kDebAdministratorsPaths), caseName);
INSTANTIATE_TEST_SUITE_P(StateAndAgents, DebianPackageLife, testing::ValuesIn(kDebStateAndAgents), caseName);
INSTANTIATE_TEST_SUITE_P(Agents, RpmPackageLife, testing::ValuesIn(kRpmAgents), caseName);

}  // namespace
