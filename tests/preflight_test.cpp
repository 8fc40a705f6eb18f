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
        int status;
        std::string lack;
    } cases[] = {
        {"root", "", 0, ""},
        {"not root", "setpriv --reuid=nobody --regid=nogroup --clear-groups", 1, "not root (run as root)"},
        {"root without mount rights", "setpriv --bounding-set=-sys_admin --inh-caps=-sys_admin", 1,
         "no private mount and process namespaces (unshare --mount --pid is not permitted)"},
    };
    char dir[] = "/tmp/xm-preflight-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string err = std::string(dir) + "/err";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int status = std::system((c.prefix + " " XM_SOURCE "/tools/preflight >/dev/null 2>" + err).c_str());
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::ifstream in(err);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.lack.empty() ? "" : "preflight: this machine cannot run the tests: " + c.lack + "\n");
    }
    std::system(("rm -rf " + std::string(dir)).c_str());
}

}  // namespace
