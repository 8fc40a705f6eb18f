#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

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

// What a command word starts, it waits for: once it is done, the root holds
// only its own first process and this script.
TEST(CommandWords, LeaveNoProcessBehind)
{
    MachineRoot root;
    root.run("mkdir -p /etc/init.d /etc/rc0.d /etc/rc1.d /etc/rc2.d /etc/rc3.d /etc/rc4.d /etc/rc5.d /etc/rc6.d");
    root.write("/dev/cdrom", "ximora");
    root.write("/etc/hostname", "old\n");
    for (const char *word : {"test", "umount", "set_name box", "install", "uninstall", "no-such-word"}) {
        MachineRoot::Run run = root.run(std::string("/opt/xmservice/xmService ") + word +
                                        " 2>/dev/null\n"
                                        "for p in /proc/[0-9]*; do [ $p = /proc/$$ ] || cat $p/comm; done\n");
        EXPECT_EQ(run.out, "machine-root\n") << word;
    }
}

#ifdef XM_AGENT_DYNAMIC
// memcheck follows the allocator only in a dynamic executable: the same
// agent, linked so. The loop task runs until the process ends, so its
// thread's own blocks are only "possibly lost" at exit; those are not shown.
TEST(Memcheck, NoErrorNoLeak)
{
    MachineRoot root;
    ASSERT_EQ(std::system(("cp '" XM_AGENT_DYNAMIC "' '" + root.host("/opt/xmservice/xmService") + "'").c_str()), 0);
    root.write("/etc/hostname", "old\n");
    root.insertExt2Disc({{"vantrel-init.sh", "echo run >> /root/runs\n"}});
    const std::string memcheck = "valgrind -q --error-exitcode=99 --leak-check=full "
                                 "--errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect "
                                 "/opt/xmservice/xmService";
    MachineRoot::Run run =
        root.run(memcheck + " test; echo status=$?\n" + memcheck + " set_name box; echo status=$?\n" + memcheck +
                 " 2>/tmp/agent.log & agent=$!\n"
                 "i=0; until [ -s /root/runs ] || [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done\n"
                 "kill -TERM $agent; wait $agent; echo status=$?\n");
    EXPECT_EQ(run.out, "status=0\nstatus=0\nstatus=0\n");
    EXPECT_EQ(messages(run.err), Lines{"testing: true"});
    EXPECT_EQ(messages(root.read("/tmp/agent.log")), (Lines{"Start xmService", "Stop xmService"}));
    EXPECT_EQ(root.read("/etc/hostname"), "box\n");
}
#endif

}  // namespace
