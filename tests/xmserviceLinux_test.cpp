#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(CommandTable, MatchesWholeWordsOnly)
{
    MachineRoot root;
    struct Case {
        const char *arguments;
        Lines expected;
    } cases[] = {
        {"test", {"testing: false"}},
        {"test operand extra more", {"testing: false"}},
        {"TEST", {}},
        {"Test", {}},
        {"'test '", {}},
        {"tes", {}},
        {"bogus", {}},
        {"''", {}},
    };
    for (const Case &c : cases) {
        MachineRoot::Run run = root.run(std::string("/opt/xmservice/xmService ") + c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments;
        EXPECT_EQ(run.out, "") << c.arguments;
        EXPECT_EQ(messages(run.err), c.expected) << c.arguments;
    }
}

TEST(TestWord, AnswersForTheDiscInTheDrive)
{
    MachineRoot root;
    struct Case {
        const char *name;
        const char *setup;  // shell lines run inside the root first
        std::string disc;   // raw content for /dev/cdrom, unless setup made it
        bool expected;
    } cases[] = {
        {"no drive", "rm -f /dev/cdrom", "", false},
        {"empty drive", "", "", false},
        {"script marker", "", "abc vantrel-init def", true},
        {"name marker split by a line feed", "", "xim\nora", true},
        {"only a capitalised name", "", "Ximora", false},
        {"dangling link", "rm -f /dev/cdrom; ln -s /nowhere /dev/cdrom", "", false},
        {"a directory", "rm -f /dev/cdrom; mkdir /dev/cdrom", "", false},
        {"unreadable", "chmod 000 /dev/cdrom", "ximora", true},  // root reads it all the same
    };
    for (const Case &c : cases) {
        root.run("rm -rf /dev/cdrom");
        root.write("/dev/cdrom", c.disc);
        MachineRoot::Run run = root.run(std::string(c.setup) + "\n/opt/xmservice/xmService test");
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(messages(run.err), Lines{std::string("testing: ") + (c.expected ? "true" : "false")}) << c.name;
    }
}

TEST(TestWord, SizeLimitOnARealDevice)
{
    MachineRoot root;
    std::string justUnder(10485759 - 6, 'a');
    root.write("/dev/cdrom", justUnder + "ximora");
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: true"});
    root.write("/dev/cdrom", justUnder + "ximora" + "a");
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: false"});
    root.run("truncate -s 4G /dev/cdrom && printf ximora | dd of=/dev/cdrom bs=1 seek=100 conv=notrunc 2>/dev/null");
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: false"});
}

TEST(TestWord, RecognisesAnExt2DiscWithTheScript)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "echo hello\n"}});
    EXPECT_EQ(messages(root.run("/opt/xmservice/xmService test").err), Lines{"testing: true"});
}

}  // namespace
