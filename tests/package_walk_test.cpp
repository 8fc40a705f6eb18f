// A seeded random walk over the Debian package's life (tests/package-walk.sh)
// on a machine running systemd and on one running SysV init: install,
// upgrade, downgrade, the release then an upgrade, remove, purge, a hand
// install, a deleted init script, a disable, a crash, a stale PID file,
// policy-rc.d 101, a configure that fails, a reboot, with the invariants
// checked after every step. A fixed set of seeds runs here; XM_WALK_SEED=N
// walks seed N alone (to replay a failing walk), XM_WALK_SEEDS=K walks K
// more seeds from a random start, XM_WALK_STEPS the number of steps.
#include "machine_root.h"
#include "package_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSteps = 14;

struct Walk {
    Init init;
    const char *name;
    std::vector<unsigned> seeds;
};

int envNumber(const char *name, int otherwise)
{
    const char *value = std::getenv(name);
    return value == nullptr || *value == '\0' ? otherwise : std::atoi(value);
}

std::vector<unsigned> seedsOf(const Walk &walk)
{
    if (std::getenv("XM_WALK_SEED") != nullptr)
        return {static_cast<unsigned>(envNumber("XM_WALK_SEED", 0))};
    std::vector<unsigned> seeds = walk.seeds;
    int more = envNumber("XM_WALK_SEEDS", 0);
    std::random_device random;
    for (int i = 0; i < more; i++)
        seeds.push_back(random() % 1000000);
    return seeds;
}

// The release's Debian package (make release-packages), where it was built.
std::string releaseDeb()
{
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(XM_RELEASE_PACKAGES, error)) {
        std::string name = entry.path().filename();
        if (name.starts_with("xmservice_") && name.ends_with("_amd64.deb"))
            return entry.path();
    }
    return "";
}

void walkFrom(const Walk &walk, unsigned seed)
{
    PackageRoot package(walk.init);
    if (std::string release = releaseDeb(); !release.empty())
        package.root_.write("/tmp/rel.deb", readHostFile(release));
    package.root_.write("/opt/test/walk.sh", readHostFile(XM_SOURCE "/tests/package-walk.sh"), 0755);
    int steps = envNumber("XM_WALK_STEPS", kSteps);
    MachineRoot::Run run = package.root_.run("exec /bin/bash /opt/test/walk.sh " + std::to_string(seed) + " " +
                                                 std::to_string(steps) + " " + walk.name,
                                             60 + 40 * steps);
    EXPECT_EQ(run.status, 0) << "replay with XM_WALK_SEED=" << seed << " (" << walk.name << ")\n" << run.out << run.err;
}

void PrintTo(const Walk &walk, std::ostream *out)
{
    *out << walk.name << ", seed " << walk.seeds.front();
}

class PackageWalk : public testing::TestWithParam<Walk> {};

TEST_P(PackageWalk, KeepsItsInvariants)
{
    for (unsigned seed : seedsOf(GetParam()))
        walkFrom(GetParam(), seed);
}

// Split so that ctest runs them side by side.
const Walk kWalks[] = {
    {Init::Systemd, "systemd", {1}}, {Init::Systemd, "systemd", {2}}, {Init::Systemd, "systemd", {3}},
    {Init::SysV, "sysv", {1}},       {Init::SysV, "sysv", {2}},       {Init::SysV, "sysv", {3}},
};

std::string walkName(const testing::TestParamInfo<Walk> &info)
{
    return std::string(info.param.name) + "_" + std::to_string(info.param.seeds.front());
}

INSTANTIATE_TEST_SUITE_P(Debian, PackageWalk, testing::ValuesIn(kWalks), walkName);

}  // namespace
