#include "machine_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

TEST(Umount, NothingMounted)
{
    MachineRoot root;
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService umount ignored-operand
)sh");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(messages(run.err), Lines{"umount success"});
    // Even with nothing mounted, umount still ejects, once: the log holds a single eject line.
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), "eject \n");
}

TEST(Umount, DetachesADiscWithAFileHeldOpen)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "sleep 1\n"}});
    // Descriptor 3 keeps a file on the disc open, so the mount is busy; a count of 0 mount lines
    // shows it is gone anyway.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
mkdir -p /mnt/cdrom && mount /dev/cdrom /mnt/cdrom
exec 3< /mnt/cdrom/vantrel-init.sh
/opt/xmservice/xmService umount
grep -c ' /mnt/cdrom ' /proc/mounts
)sh");
    EXPECT_EQ(run.out, "0\n");
    EXPECT_EQ(messages(run.err), Lines{"umount success"});
    EXPECT_EQ(root.read("/var/log/stand-ins.log"), "eject \n");
}

// In the throwaway root the eject takes the disc out, as a drive's does:
// the next look at the drive finds nothing to read.
TEST(Umount, EjectedDiscIsNoLongerFound)
{
    MachineRoot root;
    root.insertExt2Disc({{"vantrel-init.sh", "true\n"}});
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService test
/opt/xmservice/xmService umount
/opt/xmservice/xmService test
)sh");
    // The same test command reports true before the umount and false after it.
    EXPECT_EQ(messages(run.err), (Lines{"testing: true", "umount success", "testing: false"}));
    EXPECT_FALSE(root.exists("/dev/cdrom"));
    EXPECT_TRUE(root.exists("/dev/cdrom.ejected"));
}

}  // namespace
