// A throwaway root for the packages' life with the real dpkg and rpm, whose
// init tools are recording stand-ins (systemctl keeps a real systemd tree
// through the real systemctl --root), and what the administrator sees in it
// afterwards, for the upgrades that start from the last release's packages.
#pragma once

#include "machine_root.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace package_root {

using Lines = std::vector<std::string>;

// What the root stands for: a machine running systemd, one running SysV
// init (the agent really runs there, started by its init script), the same
// with Debian's insserv ordering the boot, SysV init without any of
// systemd's tools, a root where no init runs (a chroot, an image build
// without systemctl), or an image being built (no init running,
// policy-rc.d answering 101), and SysV init laid out as RHEL lays it out
// (/etc/rc.d/init.d and /etc/rc.d/rcN.d, reached through /etc/init.d and
// /etc/rcN.d; no update-rc.d, invoke-rc.d or insserv; runlevel 3), and
// the same with Upstart as its init (the stand-in of
// tools/upstart-stand-in, booted for each case).
enum class Init { Systemd, SysV, SysVInsserv, NoSystemd, NoInit, Image, Rhel, Upstart };

// systemctl, as far as the packages need it: it records its arguments;
// what is enabled or masked is the real systemctl's work on this root's
// tree, and what runs is a mark in /run, as no systemd runs here.
inline const char *const kSystemctl = R"SH(#!/bin/sh
echo "systemctl $*" >> /var/log/stand-ins.log
verb=
for arg do
    case $arg in
    -*) ;;
    *) verb=$arg; break ;;
    esac
done
real() {
    /usr/libexec/xm-real-systemctl --root=/ "$@"
}
case $verb in
enable | disable | reenable | preset | is-enabled | mask | unmask) real "$@" ;;
start | restart)
    if [ "$(real is-enabled xmService.service 2>/dev/null)" = masked ]; then
        echo "Failed to $verb xmService.service: Unit xmService.service is masked." >&2
        exit 1
    fi
    : >/run/stand-in-active ;;
stop) rm -f /run/stand-in-active ;;
is-active) [ -e /run/stand-in-active ] ;;
esac
)SH";

inline const char *const kRecorder = R"SH(#!/bin/sh
echo "${0##*/} $*" >> /var/log/stand-ins.log
)SH";

// service records, then runs the init script as the real one would.
inline const char *const kService = R"SH(#!/bin/sh
echo "service $*" >> /var/log/stand-ins.log
if [ ! -x "/etc/init.d/$1" ]; then
    echo "$1: unrecognized service" >&2
    exit 1
fi
exec "/etc/init.d/$1" "$2"
)SH";

// A runlevel that answers this, or fails as where no init runs.
inline std::string runlevel(const std::string &answer)
{
    std::string says = answer.empty() ? "echo unknown\\nexit 1" : "echo " + answer;
    return "printf '#!/bin/sh\\n" + says + "\\n' >/usr/sbin/runlevel\n";
}

// A policy-rc.d that records its question and answers with this status.
inline std::string policy(int status)
{
    return "cp /tmp/recorder /usr/sbin/policy-rc.d\n"
           "echo 'exit " +
           std::to_string(status) + "' >>/usr/sbin/policy-rc.d\nchmod 755 /usr/sbin/policy-rc.d\n";
}

inline const char *const kRhelLayout = R"SH(set -e
mkdir -p /etc/rc.d/init.d
ln -s rc.d/init.d /etc/init.d
for level in 0 1 2 3 4 5 6; do
    mkdir -p /etc/rc.d/rc$level.d
    ln -s rc.d/rc$level.d /etc/rc$level.d
done
for tool in update-rc.d invoke-rc.d insserv; do
    rm -f /usr/sbin/$tool /sbin/$tool
done
)SH";

inline std::string setupScript(Init init)
{
    std::string script = init == Init::Rhel || init == Init::Upstart ? kRhelLayout : "";
    script += R"SH(set -e
mkdir -p /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers /etc/init.d /etc/rcS.d /etc/systemd/system
for level in 0 1 2 3 4 5 6; do mkdir -p /etc/rc$level.d; done
: >/var/lib/dpkg/status
: >/var/lib/dpkg/available
rpm --initdb
cp /usr/bin/systemctl /usr/libexec/xm-real-systemctl
# Scriptlets run with a PATH of their own: the stand-ins replace the real
# tools in /usr, and nothing else of the kind is left.
for tool in systemctl service initctl runlevel policy-rc.d; do
    rm -f /usr/bin/$tool /usr/sbin/$tool /sbin/$tool /opt/stand-ins/$tool
done
cp /tmp/systemctl /usr/bin/systemctl
cp /tmp/service /usr/sbin/service
cp /tmp/recorder /usr/sbin/initctl
chmod 755 /usr/bin/systemctl /usr/sbin/service /usr/sbin/initctl
)SH";
    switch (init) {
    case Init::Systemd:
        script += "mkdir -p /run/systemd/system\n" + runlevel("");
        break;
    case Init::SysV:
    case Init::SysVInsserv:
        script += runlevel("N 2");
        break;
    case Init::NoSystemd:
        script += runlevel("N 2") + "rm /usr/bin/systemctl\n";
        break;
    case Init::Rhel:
    case Init::Upstart:
        script += runlevel("N 3") + "rm /usr/bin/systemctl\n";
        break;
    case Init::NoInit:
        script += runlevel("") + "rm /usr/bin/systemctl\n";
        break;
    case Init::Image:
        script += runlevel("") + policy(101);
        break;
    }
    script += "chmod 755 /usr/sbin/runlevel\nln -sfn /usr/sbin/runlevel /sbin/runlevel\n";
    return script;
}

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

inline void PrintTo(const Facts &f, std::ostream *out)
{
    *out << "\n  unit: " << f.unit << "\n  systemd: " << f.systemd << "\n  enabled: " << f.enabled
         << "\n  script: " << f.script << "\n  files:";
    for (const std::string &file : f.files)
        *out << " " << file;
    *out << "\n  agents: " << f.agents << "\n  active: " << f.active << "\n";
}

inline const char *const kFacts = R"SH(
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

inline std::string trimmed(const std::string &text)
{
    size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// kFacts' lines as Facts; the other lines of the output are left in rest.
inline Facts parseFacts(const std::string &output, std::string *rest)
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

// dpkg and rpm as the scripts call them: the root's package databases know
// none of the packages that these depend on.
inline const char *const kTools = "DPKG='dpkg --force-depends'\n"
                                  "RPM='rpm --force-debian --nodeps'\n";

// The root, set up for init, with each package (a host path) copied to its
// path inside.
class PackageRoot {
public:
    using Packages = std::vector<std::pair<std::string, std::string>>;
    PackageRoot(Init init, const Packages &packages)
    {
        for (const auto &[from, to] : packages) {
            std::string package = readHostFile(from);
            EXPECT_FALSE(package.empty()) << "no package at " << from;
            root_.write(to, package);
        }
        if (init == Init::SysVInsserv) {
            EXPECT_EQ(hostShell("dpkg-deb -x \"$(ls " + shellQuoted(XM_DEBS) + "/insserv_*.deb | head -1)\" " +
                                shellQuoted(root_.host(""))),
                      0);
        }
        root_.write("/tmp/systemctl", kSystemctl, 0755);
        root_.write("/tmp/recorder", kRecorder, 0755);
        root_.write("/tmp/service", kService, 0755);
        MachineRoot::Run setup = root_.run(setupScript(init));
        EXPECT_EQ(setup.status, 0) << setup.out << setup.err;
    }

    MachineRoot root_{MachineRoot::Options{.writableUsr = true}};
};

}  // namespace package_root
