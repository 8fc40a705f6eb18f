// Upgrades from the last release, whose packages its users have
// (tools/release-packages builds them from its commit), to this tree's: the
// version moved past the release's, the released changelog entries stay as
// they were shipped, and the agent's state after an upgrade from the release
// is what this tree's own upgrade leaves.
#include "upgrade_root.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

// GCC 12 warns of every member that a designated initializer leaves to its
// default, which is what the case table below relies on.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using package_root::Facts;
using package_root::Init;
using package_root::PackageRoot;

const std::string kReleaseDeb = XM_RELEASE_PACKAGES "/xmservice_" XM_RELEASE_VERSION "_amd64.deb";
const std::string kReleaseRpm = XM_RELEASE_PACKAGES "/xmservice-" XM_RELEASE_VERSION "-1.x86_64.rpm";
const std::string kDeb = XM_PACKAGES "/xmservice_" XM_VERSION "_amd64.deb";
const std::string kRpm = XM_PACKAGES "/xmservice-" XM_VERSION "-1.x86_64.rpm";
const std::string kNextDeb = XM_NEXT_PACKAGES "/xmservice_" XM_NEXT_VERSION "_amd64.deb";
const std::string kNextRpm = XM_NEXT_PACKAGES "/xmservice-" XM_NEXT_VERSION "-1.x86_64.rpm";

// What a command on this machine printed; the test fails where it fails.
std::string hostOutput(const std::string &command)
{
    ScratchDir scratch("output");
    std::string file = scratch.at("out");
    EXPECT_EQ(hostShell("(" + command + ") >" + shellQuoted(file)), 0) << command;
    return readHostFile(file);
}

std::string withoutNewline(std::string text)
{
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// A changelog's entries after its first, which starts the text; "" where it
// has no other.
std::string olderEntries(const std::string &changelog, const std::string &entryStart)
{
    size_t next = changelog.find("\n" + entryStart, 1);
    return next == std::string::npos ? "" : changelog.substr(next + 1);
}

// NEWS from the entry of that version on.
std::string newsFrom(const std::string &news, const std::string &version)
{
    size_t at = news.find("\n" + version + " (");
    return at == std::string::npos ? "" : news.substr(at + 1);
}

std::string debChangelog(const std::string &deb)
{
    return hostOutput("dpkg-deb --fsys-tarfile " + shellQuoted(deb) +
                      " | tar -xO ./usr/share/doc/xmservice/changelog.gz | gunzip");
}

std::string rpmChangelog(const std::string &rpm)
{
    return hostOutput("rpm -qp --changelog " + shellQuoted(rpm) + " 2>/dev/null");
}

// The packages say a version above the release's, by each format's rules.
TEST(Release, PackagesAreAboveTheRelease)
{
    std::string version = withoutNewline(readHostFile(XM_SOURCE "/VERSION"));
    std::string released = withoutNewline(readHostFile(XM_SOURCE "/RELEASED"));
    EXPECT_EQ(released.substr(0, released.find(' ')), XM_RELEASE_VERSION);
    EXPECT_EQ(hostShell("dpkg --compare-versions " + shellQuoted(version) + " gt " XM_RELEASE_VERSION), 0)
        << "VERSION " << version << " is not above the release's " << XM_RELEASE_VERSION;

    std::string deb = withoutNewline(hostOutput("dpkg-deb -f " + shellQuoted(kDeb) + " Version"));
    std::string releaseDeb = withoutNewline(hostOutput("dpkg-deb -f " + shellQuoted(kReleaseDeb) + " Version"));
    EXPECT_EQ(deb, version);
    EXPECT_EQ(releaseDeb, XM_RELEASE_VERSION);
    EXPECT_EQ(hostShell("dpkg --compare-versions " + shellQuoted(deb) + " gt " + shellQuoted(releaseDeb)), 0)
        << deb << " is not above " << releaseDeb;

    const std::string query = "rpm -qp --qf '%{VERSION}-%{RELEASE}' ";
    std::string rpm = hostOutput(query + shellQuoted(kRpm) + " 2>/dev/null");
    std::string releaseRpm = hostOutput(query + shellQuoted(kReleaseRpm) + " 2>/dev/null");
    EXPECT_EQ(
        withoutNewline(hostOutput("rpm --eval \"%{lua: print(rpm.vercmp('" + rpm + "', '" + releaseRpm + "'))}\"")),
        "1")
        << rpm << " is not above " << releaseRpm;
}

// The changelogs (and NEWS) carry the release's entries as it shipped
// them, below an entry of this version.
TEST(Release, ChangelogsKeepTheReleasedEntries)
{
    std::string deb = debChangelog(kDeb);
    EXPECT_EQ(deb.rfind("xmservice (" XM_VERSION ") ", 0), 0) << deb;
    std::string releaseDeb = debChangelog(kReleaseDeb);
    EXPECT_FALSE(releaseDeb.empty());
    EXPECT_EQ(olderEntries(deb, "xmservice ("), releaseDeb);

    std::string rpm = rpmChangelog(kRpm);
    EXPECT_NE(rpm.find(" - " XM_VERSION "-1\n"), std::string::npos) << rpm.substr(0, rpm.find('\n'));
    EXPECT_LT(rpm.find(" - " XM_VERSION "-1\n"), rpm.find('\n'));
    std::string releaseRpm = rpmChangelog(kReleaseRpm);
    EXPECT_FALSE(releaseRpm.empty());
    EXPECT_EQ(olderEntries(rpm, "* "), releaseRpm);

    std::string news = readHostFile(XM_SOURCE "/NEWS");
    std::string releaseNews =
        hostOutput("git -C " + shellQuoted(XM_SOURCE) + " show " XM_RELEASE_COMMIT ":NEWS 2>/dev/null");
    EXPECT_FALSE(newsFrom(releaseNews, XM_RELEASE_VERSION).empty());
    EXPECT_EQ(newsFrom(news, XM_RELEASE_VERSION), newsFrom(releaseNews, XM_RELEASE_VERSION));
    // NEWS's newest entry is this version's.
    size_t first = news.find("\n\n" XM_VERSION " (");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, news.find("\n\n" XM_RELEASE_VERSION " ("));
}

enum class Format { Deb, Rpm };
enum class State { Running, Stopped, Disabled, Masked };

struct UpgradeCase {
    const char *name;
    Format format;
    Init init;
    State state;
    // After the upgrade the agent runs, as the new binary: debhelper
    // restarts an enabled agent, stopped or not; the RPM keeps a stopped
    // one stopped.
    bool runs;
    // What systemctl says of the unit afterwards ("" where nothing else
    // than the agent's own SysV script registers it).
    std::string systemd = "enabled";
};

void PrintTo(const UpgradeCase &c, std::ostream *out)
{
    *out << c.name;
}

// How the administrator left the agent before the upgrade.
std::string stateScript(const UpgradeCase &c)
{
    bool systemd = c.init == Init::Systemd;
    bool deb = c.format == Format::Deb;
    std::string stop = systemd ? "systemctl stop xmService.service"
                       : deb   ? "invoke-rc.d xmService stop"
                               : "service xmService stop";
    switch (c.state) {
    case State::Running:
        return "";
    case State::Stopped:
        return stop;
    case State::Disabled:
        if (systemd)
            return stop + "\nsystemctl disable xmService.service";
        if (deb)
            return stop + "\nupdate-rc.d xmService disable";
        // chkconfig's off: K links where the agent made S links.
        return stop + "\nfor level in 2 3 4 5; do\n"
                      "    rm -f /etc/rc$level.d/S50xmService\n"
                      "    ln -s ../init.d/xmService /etc/rc$level.d/K01xmService\n"
                      "done";
    case State::Masked:
        return stop + "\nsystemctl mask xmService.service";
    }
    return "";
}

struct Upgraded {
    int status = -1;
    Facts facts;
    std::string said;  // the last "install Success" line
    std::string output;
};

// Installs from, leaves it in the case's state, and upgrades to to.
Upgraded upgrade(const UpgradeCase &c, const std::string &from, const std::string &to)
{
    bool deb = c.format == Format::Deb;
    std::string ext = deb ? ".deb" : ".rpm";
    PackageRoot package(c.init, {{from, "/tmp/from" + ext}, {to, "/tmp/to" + ext}});
    std::string install = deb ? "$DPKG -i " : "$RPM -U ";
    std::string script = std::string(package_root::kTools) + "{ " + install + "/tmp/from" + ext + " </dev/null\n" +
                         stateScript(c) + "\n} >/tmp/before.out 2>&1\n" + "{ " + install + "/tmp/to" + ext +
                         " </dev/null\n} >/tmp/steps.out 2>&1\necho \"status: $?\"\n" + package_root::kFacts;
    MachineRoot::Run run = package.root_.run(script);
    Upgraded result;
    std::string rest;
    result.facts = package_root::parseFacts(run.out, &rest);
    result.status = rest == "status: 0\n" ? 0 : 1;
    result.output = package.root_.read("/tmp/before.out") + "--- upgrade:\n" + package.root_.read("/tmp/steps.out") +
                    rest + run.err;
    std::istringstream lines(package.root_.read("/tmp/steps.out"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("install Success") != std::string::npos)
            result.said = line;
    }
    return result;
}

class UpgradeFromRelease : public testing::TestWithParam<UpgradeCase> {};

// From the release as from this tree's own package: the same state, the
// same closing line, and the new agent running where it should.
TEST_P(UpgradeFromRelease, KeepsTheStateAsThisTreesOwnUpgrade)
{
    const UpgradeCase &c = GetParam();
    bool deb = c.format == Format::Deb;
    // Side by side, each in a root of its own: they mostly wait.
    std::future<Upgraded> release =
        std::async(std::launch::async, upgrade, std::cref(c), deb ? kReleaseDeb : kReleaseRpm, deb ? kDeb : kRpm);
    Upgraded fromOwn = upgrade(c, deb ? kDeb : kRpm, deb ? kNextDeb : kNextRpm);
    Upgraded fromRelease = release.get();
    EXPECT_EQ(fromRelease.status, 0) << fromRelease.output;
    EXPECT_EQ(fromOwn.status, 0) << fromOwn.output;
    EXPECT_EQ(fromRelease.facts, fromOwn.facts) << "from the release:\n"
                                                << fromRelease.output << "\nfrom this tree's:\n"
                                                << fromOwn.output;
    EXPECT_EQ(fromRelease.said, fromOwn.said);
    EXPECT_FALSE(fromRelease.said.empty()) << fromRelease.output;

    const Facts &after = fromRelease.facts;
    if (c.init == Init::Systemd) {
        EXPECT_EQ(after.active, c.runs ? "yes" : "no") << fromRelease.output;
    } else {
        EXPECT_EQ(after.agents, c.runs ? "/usr/sbin/xmService" : "") << fromRelease.output;
    }
    if (!c.systemd.empty()) {
        EXPECT_EQ(after.systemd, c.systemd);
    }
}

const UpgradeCase kUpgrades[] = {
    {"deb systemd running", Format::Deb, Init::Systemd, State::Running, true},
    {"deb systemd stopped", Format::Deb, Init::Systemd, State::Stopped, true},
    {"deb systemd disabled", Format::Deb, Init::Systemd, State::Disabled, false, "disabled"},
    {"deb systemd masked", Format::Deb, Init::Systemd, State::Masked, false, "masked"},
    {"deb SysV running", Format::Deb, Init::SysV, State::Running, true},
    {"deb SysV stopped", Format::Deb, Init::SysV, State::Stopped, true},
    {"deb SysV disabled", Format::Deb, Init::SysV, State::Disabled, false, "disabled"},
    {"deb SysV masked", Format::Deb, Init::SysV, State::Masked, false, "masked"},
    {"rpm systemd running", Format::Rpm, Init::Systemd, State::Running, true},
    {"rpm systemd stopped", Format::Rpm, Init::Systemd, State::Stopped, false},
    {"rpm systemd disabled", Format::Rpm, Init::Systemd, State::Disabled, false, "disabled"},
    {"rpm systemd masked", Format::Rpm, Init::Systemd, State::Masked, false, "masked"},
    {"rpm SysV running", Format::Rpm, Init::NoSystemd, State::Running, true, ""},
    {"rpm SysV stopped", Format::Rpm, Init::NoSystemd, State::Stopped, false, ""},
    {"rpm SysV disabled", Format::Rpm, Init::NoSystemd, State::Disabled, false, ""},
};

std::string caseName(const testing::TestParamInfo<UpgradeCase> &info)
{
    std::string name;
    for (const char *c = info.param.name; *c != '\0'; c++)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Packages, UpgradeFromRelease, testing::ValuesIn(kUpgrades), caseName);

// The mount options of the disc, as the disc's script sees them in each
// cycle, one line a run.
const char *const kRecordMount = "awk '$2 == \"/mnt/cdrom\" { options = $4 } END { print options }' /proc/mounts "
                                 ">>/root/mounts\n";

bool hasOption(const std::string &options, const std::string &option)
{
    return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

// The release mounted the disc writable, with set-user-ID files and
// devices, and left it mounted for the script's next run: the upgraded
// agent's next cycle runs the script from a read-only mount all the same.
TEST(UpgradeFromRelease, DiscLeftWritableByTheReleaseIsReadOnlyForTheNextScript)
{
    PackageRoot package(Init::SysV, {{kReleaseDeb, "/tmp/release.deb"}, {kDeb, "/tmp/this.deb"}});
    package.root_.insertExt2Disc({{"vantrel-init.sh", kRecordMount}});
    MachineRoot::Run run = package.root_.run(std::string(package_root::kTools) + R"sh(. /opt/test/lib.sh
$DPKG -i /tmp/release.deb </dev/null >/tmp/before.out 2>&1 || echo "install failed"
await 300 "the release's agent to run the disc's script" '[ -s /root/mounts ]'
echo "release: $(head -n 1 /root/mounts)"
$DPKG -i /tmp/this.deb </dev/null >/tmp/steps.out 2>&1 || echo "upgrade failed"
runs=$(wc -l </root/mounts)
await 300 "the upgraded agent's next run of the script" "[ \$(wc -l </root/mounts) -gt $runs ]"
echo "upgraded: $(sed -n "$((runs + 1))p" /root/mounts)"
echo "agent: $(readlink "/proc/$(cat /run/xmService.pid)/exe")"
touch /mnt/cdrom/written 2>/dev/null && echo "disc written"
)sh");
    std::string output =
        run.out + package.root_.read("/tmp/before.out") + package.root_.read("/tmp/steps.out") + run.err;
    std::string release;
    std::string upgraded;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("release: ", 0) == 0) {
            release = line.substr(9);
        } else if (line.rfind("upgraded: ", 0) == 0) {
            upgraded = line.substr(10);
        } else if (line != "disc written") {
            EXPECT_EQ(line, "agent: /usr/sbin/xmService") << output;
        }
    }
    EXPECT_EQ(run.out.find("disc written"), std::string::npos) << "the upgraded agent's disc is writable\n" << output;
    // The release's own fault, which the upgrade inherits.
    EXPECT_TRUE(hasOption(release, "rw")) << output;
    for (const char *option : {"ro", "nosuid", "nodev"})
        EXPECT_TRUE(hasOption(upgraded, option)) << option << " missing from " << upgraded << "\n" << output;
}

}  // namespace
