#include "machine_root.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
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
    ScratchDir scratch("preflight-test");
    ASSERT_TRUE(scratch.made());
    std::string err = scratch.at("err");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status =
            std::system((c.prefix + " " XM_SOURCE "/tools/preflight" + c.argument + " >/dev/null 2>" + err).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.line);
    }
}

}  // namespace
