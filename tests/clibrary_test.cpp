// Which C library the agent carries. The agent links it statically, so a
// fix to it reaches a machine only with a new agent: the x86-64 and arm64
// agents carry the same glibc, the one this machine runs, and their
// packages say which (Built-Using). make test-arm64 runs this against the
// arm64 agent, the release run against the x86-64 one.
#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hostOutput(const std::string &command)
{
    ScratchDir scratch("output");
    std::string file = scratch.at("out");
    EXPECT_EQ(hostShell("(" + command + ") >" + shellQuoted(file)), 0) << command;
    std::string text = readHostFile(file);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

TEST(CLibrary, AgentsPackageNamesThisMachinesGlibc)
{
    std::string agent = agentUnderTest();
    std::string deb = agent.substr(0, agent.rfind('/')) + "/packages/xmservice_" XM_VERSION "_" +
                      (agentIsEmulated() ? "arm64" : "amd64") + ".deb";
    std::string usedBy = hostOutput("dpkg-deb -f " + shellQuoted(deb) + " Built-Using");
    std::string glibc = hostOutput("dpkg-query -W -f='${source:Version}' libc6-dev:$(dpkg --print-architecture)");
    EXPECT_FALSE(glibc.empty());
    EXPECT_NE((", " + usedBy + ",").find(", glibc (= " + glibc + "),"), std::string::npos)
        << deb << " says Built-Using: " << usedBy << "; this machine's glibc is " << glibc;
}

}  // namespace
