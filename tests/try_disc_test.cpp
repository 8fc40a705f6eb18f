/*
 * Tests tools/try-disc end to end against the agent under test. Each case writes a script,
 * sometimes packs it into a disc image with mkdisc or into a plain ext2 image, then runs try-disc
 * through tryDisc. The test compares the exit status and a time-free digest of the output, which
 * story builds. tryDisc sends standard output and error into one scratch file, so every check sees
 * both streams in the order they were written. A second test feeds bad argument lists and expects
 * status 2 with an exact message.
 */
#include "machine_root.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::string kTryDisc = XM_SOURCE "/tools/try-disc";
const std::string kMkdisc = XM_SOURCE "/tools/mkdisc";

// status is hostShell's result for the whole command line, so a run cut off by timeout reports
// timeout's own status (124) rather than try-disc's.
struct Tried {
    int status = -1;
    std::string out;
};

// Runs tools/try-disc with these arguments against the agent under test,
// for at most two minutes.
Tried tryDisc(const ScratchDir &scratch, const std::string &arguments)
{
    Tried tried;
    // The arguments are pasted in unquoted, so callers quote each path themselves; 2>&1 puts any
    // messages among the progress lines.
    tried.status = hostShell("timeout 120 " + shellQuoted(kTryDisc) + " --agent " + shellQuoted(agentUnderTest()) +
                             " " + arguments + " >" + shellQuoted(scratch.at("out")) + " 2>&1");
    tried.out = readHostFile(scratch.at("out"));
    return tried;
}

// What try-disc told of the run, without its times: the cycles, the
// script's runs with their output and status, and the verdict.
Lines story(const std::string &out)
{
    // regex_match needs the whole line to match, hence the trailing .*; a line such as "== cycle 3
    // " followed by anything becomes "== cycle 3".
    static const std::regex kCycle(R"(^== cycle ([0-9]+) .*)");
    // Strips the date and time after the output prefix, so "   | YYYY/MM/DD hh:mm:ss provisioning"
    // becomes "   | provisioning".
    static const std::regex kStamp(R"(^   \| [0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} )");
    Lines lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // Lines that are neither a cycle, script output nor one of the listed verdict lines are
        // dropped from the digest.
        if (std::regex_match(line, kCycle))
            lines.push_back(std::regex_replace(line, kCycle, "== cycle $1"));
        else if (line.starts_with("   | "))
            lines.push_back(std::regex_replace(line, kStamp, "   | "));
        else if (line.starts_with("   run ") || line.starts_with("-- the script") ||
                 line.starts_with("-- /mnt/cdrom") || line.starts_with("-- no run"))
            lines.push_back(line);
    }
    return lines;
}

// story keeps "-- the script" lines whole, so these must match try-disc's verdict text character
// for character.
const std::string kLetsGo = "-- the script let go of the disc: xmService umount ran and ejected it; later cycles find "
                            "the drive empty";
const std::string kHoldsOn = "-- the script did NOT let go of the disc: on a guest it runs again 5 s after each run "
                             "until it reaches xmService umount";

// A script, given as a script or on a disc image, is run by the agent
// cycle by cycle; try-disc stops once it let go of the disc, or after the
// cycles asked for, and says which.
TEST(TryDisc, ShowsEachCycleTheScriptsRunsAndWhetherItLetGo)
{
    struct Case {
        const char *name;
        std::string script;
        // Before the script; DISC stands for a disc image made of the script,
        // PLAIN for an ext2 image without it, which the agent does not take.
        std::string arguments;
        int status;
        Lines story;
        // This is looked for as a whole line anywhere in the full output, not in the digest, which
        // drops such lines.
        std::string written;  // a line of the files written, "" for none looked for
    };
    const std::vector<Case> cases = {
        {"lets go in its first run",
         "echo provisioning\necho done > /root/done\n/usr/sbin/xmService umount\n",
         "",
         0,
         {"== cycle 1", "   run 1 of the script:", "   | provisioning", "   | umount success",
          "   run 1 ended with exit status 0", kLetsGo},
         "   /root/done"},
        {"fails before it lets go, stopped after two cycles",
         "set -e\necho trying\nfalse\n/usr/sbin/xmService umount\n",
         "-n 2",
         1,
         {"== cycle 1", "   run 1 of the script:", "   | trying", "   run 1 ended with exit status 1", "== cycle 2",
          "   run 2 of the script:", "   | trying", "   run 2 ended with exit status 1", kHoldsOn,
          "-- /mnt/cdrom is still mounted"},
         ""},
        {"a disc image with a file beside the script",
         "cat /mnt/cdrom/extra.txt\nxmService set_name web-1\nxmService umount\n",
         "DISC",
         0,
         {"== cycle 1", "   run 1 of the script:", "   | from the disc", "   | umount success",
          "   run 1 ended with exit status 0", kLetsGo},
         "   /etc/hostname"},
        {"a disc that is no provisioning disc",
         "",
         "PLAIN",
         1,
         {"== cycle 1", "-- no run: the disc was not recognised (xmService test above), or it did not mount here "
                        "(an ISO 9660 disc needs this machine's kernel to have iso9660: modprobe isofs)"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch("try-disc");
        ASSERT_TRUE(scratch.made());
        // printf %s writes the script with no newline added; extra.txt is written in every case,
        // but only the DISC and PLAIN images carry it.
        ASSERT_EQ(hostShell("printf %s " + shellQuoted(c.script) + " >" + shellQuoted(scratch.at("init.sh")) +
                            " && echo 'from the disc' >" + shellQuoted(scratch.at("extra.txt"))),
                  0);
        // For the cases that run a script, the script path follows the options; DISC and PLAIN are
        // markers, not options, and the blocks below replace this value.
        std::string arguments = c.arguments + " " + shellQuoted(scratch.at("init.sh"));
        if (c.arguments == "PLAIN") {
            ASSERT_EQ(hostShell("mkdir " + shellQuoted(scratch.at("plain")) + " && cp " +
                                shellQuoted(scratch.at("extra.txt")) + " " + shellQuoted(scratch.at("plain")) +
                                " && mkfs.ext2 -q -d " + shellQuoted(scratch.at("plain")) + " " +
                                shellQuoted(scratch.at("disc.img")) + " 1M"),
                      0);
            // "-n 1" limits the run to one cycle, because the agent never takes this disc and so
            // never lets go of it; the expected status is 1.
            arguments = "-n 1 " + shellQuoted(scratch.at("disc.img"));
        }
        if (c.arguments == "DISC") {
            // The image holds the script and extra.txt, and is passed alone because try-disc
            // refuses anything beside an image.
            ASSERT_EQ(hostShell(kMkdisc + " --ext2 -o " + shellQuoted(scratch.at("disc.img")) + " " +
                                shellQuoted(scratch.at("init.sh")) + " " + shellQuoted(scratch.at("extra.txt")) +
                                " >/dev/null"),
                      0);
            arguments = shellQuoted(scratch.at("disc.img"));
        }
        Tried tried = tryDisc(scratch, arguments);
        EXPECT_EQ(tried.status, c.status) << tried.out;
        EXPECT_EQ(story(tried.out), c.story) << tried.out;
        if (!c.written.empty()) {
            EXPECT_NE(tried.out.find("\n" + c.written + "\n"), std::string::npos) << tried.out;
        }
    }
}

TEST(TryDisc, BadArgumentsAreRefusedClearly)
{
    ScratchDir scratch("try-disc");
    ASSERT_TRUE(scratch.made());
    const std::string d = scratch.path();
    // The real image lets try-disc recognise disc.img as an image in the last case.
    ASSERT_EQ(hostShell("echo 'echo hi' > " + d + "/init.sh && " + kMkdisc + " --ext2 -o " + d + "/disc.img " + d +
                        "/init.sh >/dev/null"),
              0);
    // Expected alone when there are no arguments, and after the line naming the option when the
    // option is unknown.
    const std::string usage = "usage: try-disc [-n CYCLES] [--agent AGENT] SCRIPT [FILE...] | DISC\n";
    struct Case {
        std::string arguments;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", usage},
        {d + "/missing.sh", "try-disc: cannot read " + d + "/missing.sh\n"},
        {"-n 0 " + d + "/init.sh", "try-disc: CYCLES must be a whole number above 0, not 0\n"},
        {"--bogus " + d + "/init.sh", "try-disc: unknown option --bogus\n" + usage},
        {d + "/disc.img " + d + "/init.sh",
         "try-disc: a disc image comes alone: " + d + "/disc.img is one, so " + d + "/init.sh has no place\n"},
    };
    for (const Case &c : cases) {
        Tried tried = tryDisc(scratch, c.arguments);
        // Every refusal ends with status 2, the same status tools_test expects for an unknown
        // option.
        EXPECT_EQ(tried.status, 2) << c.arguments;
        EXPECT_EQ(tried.out, c.out) << c.arguments;
    }
}

}  // namespace
