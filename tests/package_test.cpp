#include "xmservice/linux/identity.h"
#include "xmservice/linux/service/systemd.h"
#include "xmservice/linux/service/sysv.h"

#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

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

// The text with each of these lines replaced, once.
std::string replaced(std::string text, const std::vector<std::pair<std::string, std::string>> &lines)
{
    for (const auto &[from, to] : lines) {
        size_t at = text.find("\n" + from + "\n");
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at + 1, from.size(), to);
    }
    return text;
}

// The packages ship the definitions that "xmService install" writes for
// /usr/sbin/xmService, made by the same code, so the two cannot drift. The
// Debian package's script differs only by what Debian asks of its own.
TEST(Packages, ShipTheAgentsOwnDefinitions)
{
    const std::string unit = systemdUnit(kServiceConfig, "/usr/sbin/xmService");
    const std::string script =
        replaced(sysvScript(kServiceConfig, "/usr/sbin/xmService"),
                 {{"# Provides:          /usr/sbin/xmService", "# Provides:          xmService"},
                  {"# Required-Start:", "# Required-Start:    $local_fs"},
                  {"# Required-Stop:", "# Required-Stop:     $local_fs"},
                  {"case \"$1\" in", "# Under systemd an action run by hand goes to systemctl.\n"
                                     "[ ! -r /lib/lsb/init-functions ] || . /lib/lsb/init-functions\n"
                                     "\ncase \"$1\" in"}});
    const std::string deb = "dpkg-deb --fsys-tarfile '" + kDeb + "' | tar -xO ";
    EXPECT_EQ(output(deb + "./lib/systemd/system/xmService.service"), unit);
    EXPECT_EQ(output(deb + "./etc/init.d/xmService"), script);
    EXPECT_EQ(output("dpkg-deb -f '" + kDeb + "' Version"), XM_VERSION "\n");
    EXPECT_EQ(output("dpkg-deb -I '" + kDeb + "' conffiles"), "/etc/init.d/xmService\n");
    EXPECT_EQ(
        output("rpm2cpio '" + kRpm + "' | cpio -i --quiet --to-stdout ./usr/lib/systemd/system/xmService.service"),
        unit);
}

// The guest carries the documents a user reads there, as they are in the
// clone.
TEST(Packages, ShipTheReadmeTheQuickStartAndWhatTheyPointTo)
{
    // What they point to beside them, at the same paths, the .deb's own
    // texts compressed.
    const std::pair<std::string, bool> docs[] = {
        {"README.md", true},
        {"QUICKSTART.md", true},
        {"NEWS", true},
        {"docs/loop.svg", false},
        {"docs/cookbook/add-user.sh", false},
        {"docs/cookbook/install-package.sh", false},
    };
    for (const auto &[doc, compressed] : docs) {
        const std::string source = readHostFile(XM_SOURCE "/" + doc);
        ASSERT_NE(source, "") << doc;
        EXPECT_EQ(output("dpkg-deb --fsys-tarfile '" + kDeb + "' | tar -xO ./usr/share/doc/xmservice/" + doc +
                         (compressed ? ".gz | zcat" : "")),
                  source)
            << doc;
        EXPECT_EQ(output("rpm2cpio '" + kRpm + "' | cpio -i --quiet --to-stdout ./usr/share/doc/xmservice/" + doc),
                  source)
            << doc;
    }
}

TEST(DebianPackage, LintianIsClean)
{
    int status = -1;
    std::string report = output("lintian --tag-display-limit 0 '" + kDeb + "' | grep -v '^running with root'", &status);
    EXPECT_EQ(report, "");
    // Down to its pedantic, informational and experimental tags, whatever
    // is overridden says why in the overrides.
    report = output("lintian --pedantic -I -E --tag-display-limit 0 '" + kDeb + "' | grep -v '^running with root'");
    EXPECT_EQ(report, "");
}

TEST(Rpm, FilesScriptletsAndRpmlint)
{
    // Debian's rpm keeps its database under $HOME, and rpmlint its caches:
    // a HOME of their own leaves this machine's /root alone.
    ScratchDir home("rpm-home");
    const std::string rpm = "HOME=" + shellQuoted(home.path()) + " rpm ";
    EXPECT_EQ(output(rpm + "-qlp '" + kRpm + "'"), "/usr/lib/systemd/system-preset/90-xmservice.preset\n"
                                                   "/usr/lib/systemd/system/xmService.service\n"
                                                   "/usr/sbin/xmService\n"
                                                   "/usr/share/doc/xmservice\n"
                                                   "/usr/share/doc/xmservice/NEWS\n"
                                                   "/usr/share/doc/xmservice/QUICKSTART.md\n"
                                                   "/usr/share/doc/xmservice/README.md\n"
                                                   "/usr/share/doc/xmservice/docs\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/add-user.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/always-umount.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/disc-files.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/install-package.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/logger.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/network.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/run-once.sh\n"
                                                   "/usr/share/doc/xmservice/docs/cookbook/set-hostname.sh\n"
                                                   "/usr/share/doc/xmservice/docs/loop.svg\n"
                                                   "/usr/share/licenses/xmservice\n"
                                                   "/usr/share/licenses/xmservice/copyright\n"
                                                   "/usr/share/man/man8/xmService.8.gz\n"
                                                   "/var/log/xmService.err\n"
                                                   "/var/log/xmService.log\n");
    // Every scriptlet names the packaged binary by its path, never a bare
    // xmService that root's PATH may find elsewhere first.
    std::string scripts = output(rpm + "-qp --scripts '" + kRpm + "'");
    EXPECT_NE(scripts.find("/usr/sbin/xmService install"), std::string::npos) << scripts;
    EXPECT_EQ(output(rpm + "-qp --scripts '" + kRpm + "' | grep -E '^[[:space:]]*xmService '"), "");
    std::string requires_ = output(rpm + "-qp --requires '" + kRpm + "'");
    for (const char *need : {"bash", "coreutils", "util-linux", "/usr/bin/eject"})
        EXPECT_NE(requires_.find(std::string(need) + "\n"), std::string::npos) << need;
    std::string lint = output("HOME=" + shellQuoted(home.path()) +
                              " rpmlint -r '" XM_SOURCE "/packaging/rpm/rpmlintrc' '" + kRpm + "'");
    EXPECT_NE(lint.find(" 0 errors,"), std::string::npos) << lint;
    // Every warning left is filtered with its reason in the rpmlintrc.
    EXPECT_NE(lint.find(" 0 errors, 0 warnings,"), std::string::npos) << lint;
}

// The static agent carries the C library and the C++ runtime: both
// packages name them and their licences, the .deb the sources it used.
TEST(Packages, NameTheLibrariesTheAgentCarries)
{
    std::string using_ = output("dpkg-deb -f '" + kDeb + "' Built-Using");
    EXPECT_NE(using_.find("glibc (= "), std::string::npos) << using_;
    EXPECT_NE(using_.find("gcc-"), std::string::npos) << using_;
    std::string copyright =
        output("dpkg-deb --fsys-tarfile '" + kDeb + "' | tar -xO ./usr/share/doc/xmservice/copyright");
    for (const char *licence : {"\nLicense: LGPL-2.1+\n", "\nLicense: GPL-3+ with GCC-exception-3.1 exception\n",
                                "\nFiles: usr/sbin/xmService\n"})
        EXPECT_NE(copyright.find(licence), std::string::npos) << licence;
    ScratchDir home("rpm-home");
    EXPECT_EQ(output("HOME=" + shellQuoted(home.path()) + " rpm -qp --qf '%{LICENSE}' '" + kRpm + "'"),
              "MIT AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1");
}

TEST(ManualPage, RendersCleanlyWithTheVersion)
{
    std::string page = "dpkg-deb --fsys-tarfile '" + kDeb + "' | tar -xO ./usr/share/man/man8/xmService.8.gz | zcat";
    EXPECT_EQ(output(page + " | groff -man -ww -z"), "");
    ScratchDir scratch("man");
    std::string file = shellQuoted(scratch.at("xmService.8"));
    std::string shown = output(page + " > " + file + " && LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + file);
    EXPECT_NE(shown.find("xmService " XM_VERSION), std::string::npos) << shown;
    EXPECT_NE(shown.find("set_name name"), std::string::npos) << shown;
}

}  // namespace
