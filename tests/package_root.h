// A throwaway root for the packages' life with the real dpkg and rpm: the
// built packages in its /tmp, and init tools that are recording stand-ins
// (systemctl keeps a real systemd tree through the real systemctl --root).
#pragma once

#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>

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
const char *const kSystemctl = R"SH(#!/bin/sh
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

const char *const kRecorder = R"SH(#!/bin/sh
echo "${0##*/} $*" >> /var/log/stand-ins.log
)SH";

// service records, then runs the init script as the real one would.
const char *const kService = R"SH(#!/bin/sh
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

const char *const kRhelLayout = R"SH(set -e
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

class PackageRoot {
public:
    explicit PackageRoot(Init init)
    {
        const std::string packages[][2] = {
            {XM_PACKAGES "/xmservice_" XM_VERSION "_amd64.deb", "/tmp/old.deb"},
            {XM_NEXT_PACKAGES "/xmservice_" XM_NEXT_VERSION "_amd64.deb", "/tmp/new.deb"},
            {XM_PACKAGES "/xmservice-" XM_VERSION "-1.x86_64.rpm", "/tmp/old.rpm"},
            {XM_NEXT_PACKAGES "/xmservice-" XM_NEXT_VERSION "-1.x86_64.rpm", "/tmp/new.rpm"},
        };
        for (const auto &[from, to] : packages) {
            std::string package = readHostFile(from);
            EXPECT_FALSE(package.empty()) << "no package at " << from;
            root_.write(to, package);
        }
        // make check fetches it.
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
