#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string kMkdisc = XM_SOURCE "/tools/mkdisc";

int shell(const std::string &command)
{
    int status = std::system(command.c_str());
    return WEXITSTATUS(status);
}

void makeDisc(const MachineRoot &root, const std::string &format)
{
    root.write("/tmp/host/init.sh", "echo ran >> /root/runs\n");
    root.write("/tmp/host/extra.txt", "more\n");
    ASSERT_EQ(shell(kMkdisc + " " + format + " -f -o '" + root.host("/dev/cdrom") + "' '" +
                    root.host("/tmp/host/init.sh") + "' '" + root.host("/tmp/host/extra.txt") + "' >/dev/null"),
              0)
        << format;
}

// The ISO image is recognised; this machine's kernel has no ISO 9660 driver
// to mount it with.
TEST(Mkdisc, IsoImageIsRecognised)
{
    MachineRoot root;
    makeDisc(root, "");
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: true"});
    EXPECT_EQ(shell("file -b '" + root.host("/dev/cdrom") + "' | grep -q 'ISO 9660'"), 0);
}

TEST(Mkdisc, Ext2ImageIsMountedAndRun)
{
    MachineRoot root;
    makeDisc(root, "--ext2");
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: true"});
    MachineRoot::Run run = root.run(std::string(kStartService) +
                                    "i=0; until [ -s /root/runs ] || [ $i -ge 50 ]; do sleep 0.1; i=$((i+1)); done\n"
                                    "cat /root/runs; ls /mnt/cdrom | grep -v lost+found\n"
                                    "kill -TERM $agent; wait $agent\n");
    EXPECT_EQ(run.out, "ran\nextra.txt\nvantrel-init.sh\n");
}

TEST(Mkdisc, BadArgumentsAreRefusedClearly)
{
    char dir[] = "/tmp/xm-mkdisc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string d = dir;
    ASSERT_EQ(shell("echo 'echo hi' > " + d + "/init.sh && echo old > " + d + "/taken.iso"), 0);
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "usage: mkdisc [-f] [--ext2] -o IMAGE SCRIPT [FILE...]\n"},
        {"-o " + d + "/out.iso", 2, "usage: mkdisc [-f] [--ext2] -o IMAGE SCRIPT [FILE...]\n"},
        {"-o " + d + "/out.iso " + d + "/missing.sh", 1, "mkdisc: cannot read the init script " + d + "/missing.sh\n"},
        {"-o " + d + "/out.iso " + d, 1, "mkdisc: cannot read the init script " + d + "\n"},
        {"-o " + d + "/out.iso " + d + "/init.sh " + d + "/missing", 1, "mkdisc: cannot read " + d + "/missing\n"},
        {"-o " + d + "/taken.iso " + d + "/init.sh", 1, "mkdisc: " + d + "/taken.iso exists; use -f to replace it\n"},
        {"--bogus -o x y", 2,
         "mkdisc: unknown option --bogus\nusage: mkdisc [-f] [--ext2] -o IMAGE SCRIPT [FILE...]\n"},
    };
    for (const Case &c : cases) {
        std::string err = d + "/err";
        EXPECT_EQ(shell(kMkdisc + " " + c.arguments + " >/dev/null 2>" + err), c.status) << c.arguments;
        EXPECT_EQ(shell("printf '%s' '" + c.message + "' | cmp -s - " + err), 0) << c.arguments;
    }
    EXPECT_EQ(shell("[ \"$(cat " + d + "/taken.iso)\" = old ] && [ ! -e " + d + "/out.iso ]"), 0);
    EXPECT_EQ(shell(kMkdisc + " -f -o " + d + "/taken.iso " + d + "/init.sh >/dev/null && grep -q vantrel-init " + d +
                    "/taken.iso"),
              0);
    shell("rm -rf " + d);
}

}  // namespace
