#include "xmservice/linux/service/systemd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string expectedUnit(const std::string &condition, const std::string &exec)
{
    return "[Unit]\n"
           "Description=Ximora guest agent: runs the provisioning disc's init script\n"
           "ConditionFileIsExecutable=" +
           condition +
           "\n"
           "\n[Service]\n"
           "StartLimitInterval=5\n"
           "StartLimitBurst=10\n"
           "ExecStart=" +
           exec +
           "\n"
           "\n"
           "Restart=always\n"
           "RestartSec=120\n"
           "EnvironmentFile=-/etc/sysconfig/xmService\n"
           "\n[Install]\n"
           "WantedBy=multi-user.target\n";
}

TEST(SystemdUnit, WholeText)
{
    EXPECT_EQ(systemdUnit(kServiceConfig, "/usr/sbin/xmService"),
              expectedUnit("/usr/sbin/xmService", "/usr/sbin/xmService"));
    EXPECT_EQ(systemdUnit(kServiceConfig, "/opt/my agent/xmService"),
              expectedUnit("/opt/my agent/xmService", "/opt/my\\x20agent/xmService"));
}

// This machine's own systemd tools judge the unit; nothing is installed.
TEST(SystemdUnit, PassesSystemdAnalyze)
{
    char dir[] = "/tmp/xm-unit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = dir;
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
    std::system(("rm -rf '" + base + "'").c_str());
}

}  // namespace
