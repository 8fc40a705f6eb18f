// set_name's rules: which names it takes, and how it rewrites the network
// settings; hostname_test.cpp runs it on the files in a machine root.
#include "xmservice/linux/hostname.h"

#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdio>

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

// What a shell that sources the settings (the init scripts do) takes as
// the host name and the networking switch.
std::string sourcedSettings(const std::string &settings)
{
    ScratchDir scratch("network");
    const std::string path = scratch.at("network");
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return "unwritable";
    std::fputs(settings.c_str(), file);
    std::fclose(file);
    FILE *shell = popen(("/bin/bash -c '. " + path + "; echo \"$HOSTNAME $NETWORKING\"'").c_str(), "r");
    if (shell == nullptr)
        return "no shell";
    std::string seen;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, shell) != nullptr)
        seen += buffer;
    pclose(shell);
    return seen;
}

// However an old line that sets the name is indented or exported, the
// shell that reads the new settings takes the new name, and every other
// line stays.
TEST(HostName, NoOldNameLineSurvives)
{
    const char *const indentations[] = {"",          " ",          "   ",       "\t",          "\t\t",
                                        " \t ",      "export ",    "export\t",  "export  ",    "export\t\t",
                                        "export \t", "\texport\t", "  export ", "\t export \t"};
    for (const char *indentation : indentations) {
        const std::string old = std::string(indentation) + "NETWORKING=no\nGATEWAY=10.0.0.1\n" + indentation +
                                "HOSTNAME=old\n\tNOZEROCONF=yes\n";
        const std::string settings = networkSettings(old, "box");
        EXPECT_EQ(sourcedSettings(settings), "box yes\n") << '[' << indentation << ']';
        EXPECT_EQ(settings, "NETWORKING=yes\nHOSTNAME=box\nGATEWAY=10.0.0.1\n\tNOZEROCONF=yes\n")
            << '[' << indentation << ']';
    }
}

}  // namespace
