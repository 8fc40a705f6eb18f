// set_name's rules: which names it takes, and how it rewrites the network
// settings; hostname_test.cpp runs it on the files in a machine root.
#include "xmservice/linux/hostname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(HostName, WhichNamesAreSafe)
{
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"web-01.example_net", true},
        {std::string(64, 'a'), true},
        {"", false},
        {std::string(65, 'a'), false},
        {"a b", false},
        {"a'b", false},
        {"a\"b", false},
        {"a;b", false},
        {"$(reboot)", false},
        {"a`id`", false},
        {"a\nHOSTNAME=b", false},
        {"a/b", false},
        {"caf\xc3\xa9", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isSafeHostName(c.name), c.safe) << c.name;
}

TEST(HostName, NetworkSettingsKeepTheOtherLines)
{
    struct Case {
        const char *old;
        const char *expected;
    } cases[] = {
        {"", "NETWORKING=yes\nHOSTNAME=box\n"},
        {"NETWORKING=no\nHOSTNAME=old\n", "NETWORKING=yes\nHOSTNAME=box\n"},
        {"NETWORKING=yes\nGATEWAY=10.0.0.1\nHOSTNAME=old\nNOZEROCONF=yes",
         "NETWORKING=yes\nHOSTNAME=box\nGATEWAY=10.0.0.1\nNOZEROCONF=yes\n"},
        {"# comment\n  HOSTNAME=indented\nexport HOSTNAME=exported\nHOSTNAME_ALIAS=keep\n\nNETWORKING_IPV6=no\n",
         "NETWORKING=yes\nHOSTNAME=box\n# comment\nHOSTNAME_ALIAS=keep\n\nNETWORKING_IPV6=no\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(networkSettings(c.old, "box"), c.expected) << c.old;
}

}  // namespace
