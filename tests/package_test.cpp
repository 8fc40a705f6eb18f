#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string kDeb = XM_PACKAGES "/xmservice_" XM_VERSION "_amd64.deb";
const std::string kRpm = XM_PACKAGES "/xmservice-" XM_VERSION "-1.x86_64.rpm";

// Runs a command on this machine (reading packages only) for its output.
std::string output(const std::string &command, int *status = nullptr)
{
    std::string text;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    int result = pclose(pipe);
    if (status != nullptr)
        *status = WEXITSTATUS(result);
    return text;
}

// Installed and removed with dpkg inside a root whose /usr is an overlay.
TEST(DebianPackage, InstallsRegistersAndUnregisters)
{
    MachineRoot root;
    ASSERT_EQ(std::system(("'" XM_MACHINE_ROOT "' '" + root.host("") + "' writable-usr").c_str()), 0);
    ASSERT_EQ(std::system(("cp '" + kDeb + "' '" + root.host("/tmp/xmservice.deb") + "'").c_str()), 0);
    MachineRoot::Run run =
        root.run("mkdir -p /var/lib/dpkg/info /var/lib/dpkg/updates /var/lib/dpkg/triggers /run/systemd/system "
                 "/etc/systemd/system\n"
                 ": > /var/lib/dpkg/status; : > /var/lib/dpkg/available\n"
                 // The root's package database knows none of the packages it depends on.
                 "dpkg --force-depends -i /tmp/xmservice.deb >/dev/null 2>/tmp/dpkg.err || cat /tmp/dpkg.err\n"
                 "[ -x /usr/sbin/xmService ] && echo installed\n"
                 "grep ^ExecStart= /etc/systemd/system/xmService.service\n"
                 "dpkg -r xmservice >/dev/null 2>>/tmp/dpkg.err || cat /tmp/dpkg.err\n"
                 "[ -e /usr/sbin/xmService ] || echo removed\n"
                 "[ -e /etc/systemd/system/xmService.service ] || echo unit-removed\n");
    EXPECT_EQ(run.out, "installed\nExecStart=/usr/sbin/xmService\nremoved\nunit-removed\n");
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), "systemctl --version\n"
                                                   "systemctl enable xmService.service\n"
                                                   "systemctl daemon-reload\n"
                                                   "systemctl start xmService.service\n"
                                                   "systemctl stop xmService.service\n"
                                                   "systemctl disable xmService.service\n");
}

TEST(DebianPackage, LintianIsClean)
{
    int status = -1;
    std::string report = output("lintian --tag-display-limit 0 '" + kDeb + "' | grep -v '^running with root'", &status);
    EXPECT_EQ(report, "");
}

TEST(Rpm, FilesScriptletsAndRpmlint)
{
    EXPECT_EQ(output("rpm -qlp '" + kRpm + "'"), "/usr/sbin/xmService\n"
                                                 "/usr/share/licenses/xmservice/copyright\n"
                                                 "/usr/share/man/man8/xmService.8.gz\n");
    EXPECT_EQ(output("rpm -qp --scripts '" + kRpm + "'"), "postinstall scriptlet (using /bin/sh):\n"
                                                          "if [ \"$1\" -eq 1 ]; then\n"
                                                          "    /usr/sbin/xmService install\n"
                                                          "fi\n"
                                                          "preuninstall scriptlet (using /bin/sh):\n"
                                                          "if [ \"$1\" -eq 0 ]; then\n"
                                                          "    /usr/sbin/xmService uninstall\n"
                                                          "fi\n");
    std::string requires_ = output("rpm -qp --requires '" + kRpm + "'");
    for (const char *need : {"bash", "coreutils", "util-linux", "/usr/bin/eject"})
        EXPECT_NE(requires_.find(std::string(need) + "\n"), std::string::npos) << need;
    std::string lint = output("rpmlint -r '" XM_SOURCE "/packaging/rpm/rpmlintrc' '" + kRpm + "'");
    EXPECT_NE(lint.find(" 0 errors,"), std::string::npos) << lint;
}

TEST(ManualPage, RendersCleanlyWithTheVersion)
{
    std::string page = "dpkg-deb --fsys-tarfile '" + kDeb + "' | tar -xO ./usr/share/man/man8/xmService.8.gz | zcat";
    EXPECT_EQ(output(page + " | groff -man -ww -z"), "");
    std::string shown = output(page + " > /tmp/xm-man.8 && LC_ALL=C.UTF-8 MANWIDTH=80 man -l /tmp/xm-man.8");
    EXPECT_NE(shown.find("xmService " XM_VERSION), std::string::npos) << shown;
    EXPECT_NE(shown.find("set_name name"), std::string::npos) << shown;
    std::remove("/tmp/xm-man.8");
}

}  // namespace
