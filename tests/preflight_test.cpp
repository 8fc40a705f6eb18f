#include "machine_root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

// Each shortcoming is named, in the one line, before any test starts.
TEST(Preflight, SaysInOneLineWhatTheMachineLacks)
{
    struct Case {
        const char *what;
        std::string prefix;  // runs the preflight with less than root has
        std::string argument;
        int status;
        std::string line;
    } cases[] = {
        {"root", "", "", 0, ""},
        {"not root", "setpriv --reuid=nobody --regid=nogroup --clear-groups", "", 1,
         "preflight: this machine cannot run the tests: not root (run as root)\n"},
        {"root without mount rights", "setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin", "", 1,
         "preflight: this machine cannot run the tests: no private mount and process namespaces (unshare --mount "
         "--pid is not permitted)\n"},
        {"not root, for the demo", "setpriv --reuid=nobody --regid=nogroup --clear-groups", " 'the demo'", 1,
         "preflight: this machine cannot run the demo: not root (run as root)\n"},
    };
    // Another user runs a copy in a folder that user may read: the clone
    // may lie under one that only root may enter, as root's home does.
    ScratchDir scratch("preflight-test");
    ASSERT_TRUE(scratch.made());
    ASSERT_EQ(hostShell("chmod 0755 " + shellQuoted(scratch.path()) + " && cp " XM_SOURCE "/tools/preflight " +
                        shellQuoted(scratch.at("preflight"))),
              0);
    std::string out = scratch.at("out");
    std::string err = scratch.at("err");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status = std::system(
            (c.prefix + " " + shellQuoted(scratch.at("preflight")) + c.argument + " >" + out + " 2>" + err).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_EQ(readHostFile(err), c.line);
        // Also when all is there, it says so in one line.
        EXPECT_EQ(readHostFile(out), c.status == 0 ? "preflight: this machine can run the tests: root, loop devices, "
                                                     "private namespaces, mounts and overlay\n"
                                                   : "");
    }
}

}  // namespace
