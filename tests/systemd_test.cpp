#include "xmservice/linux/service/systemd.h"

#include "xmservice/linux/identity.h"

#include "hostile_paths.h"
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// This machine's own systemd tools judge the unit; nothing is installed.
TEST(SystemdUnit, PassesSystemdAnalyze)
{
    ScratchDir scratch("unit");
    ASSERT_TRUE(scratch.made());
    const std::string &base = scratch.path();
    std::string agentDir = base + "/my agent";
    std::string agent = agentDir + "/xmService";
    ASSERT_EQ(std::system(("mkdir -p '" + agentDir + "' && cp '" XM_AGENT "' '" + agent + "'").c_str()), 0);
    for (const std::string &path : {std::string(XM_AGENT), agent}) {
        std::string unitFile = base + "/xmService.service";
        std::ofstream(unitFile) << systemdUnit(kServiceConfig, path);
        EXPECT_EQ(std::system(("systemd-analyze verify '" + unitFile + "' >/dev/null 2>&1").c_str()), 0) << path;
        std::string unit = systemdUnit(kServiceConfig, path);
        size_t at = unit.find("ConditionFileIsExecutable=");
        std::string condition = unit.substr(at, unit.find('\n', at) - at);
        EXPECT_EQ(std::system(("systemd-analyze condition '" + condition + "' >/dev/null 2>&1").c_str()), 0)
            << condition;
    }
}

using Lines = std::vector<std::string>;

// The unit that "install" writes, judged inside the root by systemd's own
// tools: verify finds the executable that ExecStart= names, and the
// condition, as the unit has it, holds.
TEST(SystemdInstall, UnitNamesTheExecutableExactly)
{
    const std::string paths[] = {
        "/opt/h/my agent/xmService",
        "/opt/h/50%off/xmService",
        "/opt/h/%n%%i %/xmService",
        "/opt/h/$HOME ${HOME};#x/xmService",
        "/opt/h/caf\xc3\xa9 \xf0\x9f\x92\xbf/xmService",
    };
    MachineRoot root;
    for (const std::string &path : paths) {
        placeAgent(root, path);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system
exe=$(find /opt/h -type f)
"$exe" install 2>/tmp/install.log
unit=/etc/systemd/system/xmService.service
systemd-analyze verify $unit >&2; echo verify=$?
systemd-analyze condition "$(grep ^ConditionFileIsExecutable= $unit)" >&2; echo condition=$?
rm $unit
)sh");
        EXPECT_EQ(run.out, "verify=0\ncondition=0\n") << path << "\n" << run.err;
        EXPECT_EQ(messages(root.read("/tmp/install.log")), Lines{"install Success"}) << path;
    }
}

// systemd runs no executable whose path holds a quote or a backslash, even
// escaped, and drops a setting that is not UTF-8; a unit line loses its
// trailing space. Such paths are refused and nothing is written.
TEST(SystemdInstall, RefusesPathsAUnitCannotCarry)
{
    struct Case {
        std::string path;
        const char *why;
    } cases[] = {
        {"/opt/h/back\\slash/xmService", "systemd refuses an executable path holding a quote or a backslash: "},
        {"/opt/h/it's/xmService", "systemd refuses an executable path holding a quote or a backslash: "},
        {"/opt/h/say \"hi\"/xmService", "systemd refuses an executable path holding a quote or a backslash: "},
        {"/opt/h/\xff/xmService", "systemd refuses an executable path that is not UTF-8: "},
        {"/opt/h/\xc0\xaf/xmService", "systemd refuses an executable path that is not UTF-8: "},      // overlong
        {"/opt/h/\xed\xa0\x80/xmService", "systemd refuses an executable path that is not UTF-8: "},  // surrogate
        {"/opt/h/\xef\xbf\xbe/xmService", "systemd refuses an executable path that is not UTF-8: "},  // noncharacter
        {"/opt/h/\xf4\x90\x80\x80/xmService",
         "systemd refuses an executable path that is not UTF-8: "},                               // past U+10FFFF
        {"/opt/h/\xe2\x82/xmService", "systemd refuses an executable path that is not UTF-8: "},  // cut short
        {"/opt/h/x/xmService ", "a systemd unit cannot name an executable path that ends in a space: "},
    };
    MachineRoot root;
    root.run(R"sh(. /opt/test/lib.sh
mkdir -p /run/systemd/system /etc/systemd/system
)sh");
    for (const Case &c : cases) {
        placeAgent(root, c.path);
        MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
exe=$(find /opt/h -type f)
"$exe" install; ls -A /etc/systemd/system
)sh");
        EXPECT_EQ(run.out, "") << c.path;
        EXPECT_EQ(messages(run.err), (Lines{"install error:" + std::string(c.why) + c.path, "install Success"}))
            << c.path;
    }
    std::string starts;
    for (size_t i = 0; i < std::size(cases); i++)
        starts += "systemctl start xmService.service\n";
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), starts);
}

}  // namespace
