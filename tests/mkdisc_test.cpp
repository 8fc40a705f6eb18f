/*
 * Tests tools/mkdisc, which builds an ISO 9660 or ext2 disc image from an init script and extra
 * files. Images are written to a root's /dev/cdrom. The agent's "test" subcommand must log that it
 * recognises them, and with ext2 a running service must mount the disc, run the script and see
 * every file. Further cases check the exit statuses and exact messages for bad arguments, the
 * refusal of images at the agent's 10,485,760-byte limit, "--" ending the options, and that a
 * signal during building leaves no partial image, no staging copy and no running maker.
 */
#include "machine_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// XM_SOURCE is a string literal, joined to the path at compile time.
const std::string kMkdisc = XM_SOURCE "/tools/mkdisc";

void makeDisc(const MachineRoot &root, const std::string &format)
{
    // Each time the script runs, it appends a line to /root/runs.
    root.write("/tmp/host/init.sh", "echo ran >> /root/runs\n");
    root.write("/tmp/host/extra.txt", "more\n");
    // -f lets a second image replace the first, and the image lands straight at the root's
    // /dev/cdrom.
    ASSERT_EQ(hostShell(kMkdisc + " " + format + " -f -o '" + root.host("/dev/cdrom") + "' '" +
                        root.host("/tmp/host/init.sh") + "' '" + root.host("/tmp/host/extra.txt") + "' >/dev/null"),
              0)
        << format;
}

// The test subcommand only checks the disc and logs one line to standard error.
const char *const kTest = R"sh(. /opt/test/lib.sh
/opt/xmservice/xmService test
)sh";

// The ISO image is recognised; this machine's kernel has no ISO 9660 driver
// to mount it with.
TEST(Mkdisc, IsoImageIsRecognised)
{
    MachineRoot root;
    makeDisc(root, "");
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: true"});
    // The file command on this machine confirms the format, since the image cannot be mounted
    // here.
    EXPECT_EQ(hostShell("file -b '" + root.host("/dev/cdrom") + "' | grep -q 'ISO 9660'"), 0);
}

TEST(Mkdisc, Ext2ImageIsMountedAndRun)
{
    MachineRoot root;
    makeDisc(root, "--ext2");
    EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: true"});
    // mkfs.ext2 makes lost+found, which is not one of mkdisc's files and so is skipped.
    MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
start_service
await 300 "" '[ -s /root/runs ]'
cat /root/runs
for f in /mnt/cdrom/*; do [ "${f##*/}" = lost+found ] || echo "${f##*/}"; done
stop_service
)sh");
    // The script ran once, the disc holds extra.txt and the script as vantrel-init.sh, and
    // stop_service prints the last line.
    EXPECT_EQ(run.out, "ran\nextra.txt\nvantrel-init.sh\nstatus=0\n");
}

TEST(Mkdisc, BadArgumentsAreRefusedClearly)
{
    ScratchDir scratch("mkdisc");
    ASSERT_TRUE(scratch.made());
    const std::string &d = scratch.path();
    // Fixtures: a script, an existing image, and two files named extra in different folders.
    ASSERT_EQ(hostShell("echo 'echo hi' > " + d + "/init.sh && echo old > " + d + "/taken.iso && mkdir " + d + "/a " +
                        d + "/b && : > " + d + "/a/extra && : > " + d + "/b/extra"),
              0);
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    } cases[] = {
        {"", 2, "usage: mkdisc [-f] [--ext2] -o IMAGE [--] SCRIPT [FILE...]\n"},
        {"-o " + d + "/out.iso", 2, "usage: mkdisc [-f] [--ext2] -o IMAGE [--] SCRIPT [FILE...]\n"},
        {"-o " + d + "/out.iso " + d + "/missing.sh", 1, "mkdisc: cannot read the init script " + d + "/missing.sh\n"},
        {"-o " + d + "/out.iso " + d, 1, "mkdisc: cannot read the init script " + d + "\n"},
        {"-o " + d + "/out.iso " + d + "/init.sh " + d + "/missing", 1, "mkdisc: cannot read " + d + "/missing\n"},
        {"-o " + d + "/taken.iso " + d + "/init.sh", 1, "mkdisc: " + d + "/taken.iso exists; use -f to replace it\n"},
        {"-o " + d + "/out.iso " + d + "/init.sh " + d + "/a/extra " + d + "/b/extra", 1,
         "mkdisc: more than one file is named extra\n"},
        {"-f -o " + d + " " + d + "/init.sh", 1, "mkdisc: " + d + " is a directory\n"},
        {"--bogus -o x y", 2,
         "mkdisc: unknown option --bogus\nusage: mkdisc [-f] [--ext2] -o IMAGE [--] SCRIPT [FILE...]\n"},
    };
    // cmp compares standard error byte for byte with the expected message. printf '%s' keeps the
    // message verbatim, including its final line feed.
    for (const Case &c : cases) {
        std::string err = d + "/err";
        EXPECT_EQ(hostShell(kMkdisc + " " + c.arguments + " >/dev/null 2>" + err), c.status) << c.arguments;
        EXPECT_EQ(hostShell("printf '%s' '" + c.message + "' | cmp -s - " + err), 0) << c.arguments;
    }
    // The failed runs left taken.iso unchanged and made no out.iso.
    EXPECT_EQ(hostShell("[ \"$(cat " + d + "/taken.iso)\" = old ] && [ ! -e " + d + "/out.iso ]"), 0);
    // Nothing half-made is left beside the image either.
    EXPECT_EQ(hostShell("[ \"$(ls -A " + d + " | tr '\\n' ' ')\" = 'a b err init.sh taken.iso ' ]"), 0);
    // With -f, the existing image is replaced by a real one.
    EXPECT_EQ(hostShell(kMkdisc + " -f -o " + d + "/taken.iso " + d + "/init.sh >/dev/null && grep -q vantrel-init " +
                        d + "/taken.iso"),
              0);
}

// An ext2 image is as large as its files need, with an inode for each.
TEST(Mkdisc, Ext2ImageHoldsWhatItIsGiven)
{
    struct Case {
        const char *what;
        std::string files;  // shell lines that make the extra files in ./extra/
        int count;
    } cases[] = {
        {"5.5 MiB of files", "head -c 3000000 /dev/urandom > extra/one; head -c 2800000 /dev/urandom > extra/two", 2},
        {"300 empty files", "for i in $(seq 300); do : > extra/empty$i; done", 300},
        {"a file of nearly 10 MiB", "head -c 10380000 /dev/urandom > extra/big", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MachineRoot root;
        std::string extra = root.host("/tmp/host/extra");
        // Runs from the disc: it counts the files other than lost+found and checksums them joined
        // in ls order.
        root.write("/tmp/host/init.sh", "ls /mnt/cdrom | grep -vc lost+found > /root/files\n"
                                        "cd /mnt/cdrom && cat $(ls | grep -v lost+found) | cksum > /root/sum\n");
        ASSERT_EQ(hostShell("mkdir -p '" + extra + "' && cd '" + root.host("/tmp/host") + "' && { " + c.files + "; }"),
                  0);
        ASSERT_EQ(hostShell(kMkdisc + " --ext2 -o '" + root.host("/dev/cdrom") + "' '" +
                            root.host("/tmp/host/init.sh") + "' '" + extra + "'/* >/dev/null"),
                  0);
        EXPECT_EQ(messages(root.run(kTest).err), Lines{"testing: true"});
        root.run(R"sh(. /opt/test/lib.sh
start_service
await 300 "" '[ -s /root/sum ]'
stop_service
)sh");
        // One more than the extra files, for the init script itself.
        EXPECT_EQ(root.read("/root/files"), std::to_string(c.count + 1) + "\n");
        // A host copy with the disc's names, joined in byte order, must give the same checksum as
        // the disc.
        ASSERT_EQ(hostShell("cd '" + root.host("/tmp/host") +
                            "' && mkdir mirror && cp extra/* mirror/ && "
                            "cp init.sh mirror/vantrel-init.sh && cd mirror && cat $(LC_ALL=C ls) | cksum > ../sum"),
                  0);
        EXPECT_EQ(root.read("/root/sum"), root.read("/tmp/host/sum"));
    }
}

// The agent ignores a disc of 10,485,760 bytes or more: no such image is
// made, and nothing is left.
TEST(Mkdisc, ImageTheAgentWouldIgnoreIsRefused)
{
    ScratchDir scratch("mkdisc");
    const std::string &d = scratch.path();
    // A file of exactly 10,485,760 bytes is already too large, whatever the format.
    ASSERT_EQ(hostShell("cd " + d + " && echo 'echo hi' > init.sh && head -c 10485760 /dev/zero > big"), 0);
    struct Case {
        std::string format;
        std::string message;
    } cases[] = {
        {"", "mkdisc: the image would be "},
        {"--ext2",
         "mkdisc: the files do not fit in an ext2 image under 10485760 bytes, the largest disc the agent reads"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(hostShell("cd " + d + " && " + kMkdisc + " " + c.format + " -o out init.sh big 2>err"), 1);
        // The message must also name the limit.
        EXPECT_EQ(hostShell("grep -qF '" + c.message + "' " + d + "/err && grep -qF 10485760 " + d + "/err"), 0);
        // The folder holds only the inputs and err.
        EXPECT_EQ(hostShell("[ \"$(ls -A " + d + " | tr '\\n' ' ')\" = 'big err init.sh ' ]"), 0);
    }
}

TEST(Mkdisc, DoubleDashEndsTheOptions)
{
    ScratchDir scratch("mkdisc");
    const std::string &d = scratch.path();
    // File names that look like options.
    ASSERT_EQ(hostShell("cd " + d + " && echo 'echo hi' > -init.sh && echo more > -f"), 0);
    EXPECT_EQ(hostShell("cd " + d + " && " + kMkdisc + " --ext2 -o out.img -- -init.sh -f >/dev/null"), 0);
    // After --, -init.sh is taken as the script and -f as an extra file.
    EXPECT_EQ(
        hostShell("cd " + d + " && grep -q vantrel-init.sh out.img && grep -q ximora out.img && [ ! -e -init.sh.img ]"),
        0);
}

// A signal while the image is being made ends the run at once and leaves
// neither a half-made image nor the staging copy; the maker is ended too.
TEST(Mkdisc, SignalLeavesNothingBehind)
{
    // Fake xorriso and mkfs.ext2 placed first on PATH stand in for both image makers.
    for (const std::string format : {"", "--ext2"}) {
        SCOPED_TRACE(format);
        ScratchDir scratch("mkdisc");
        const std::string &d = scratch.path();
        // A maker that writes part of the image, then takes its time.
        std::string maker = "#!/bin/sh\n"
                            "for a; do case $a in *.partial.*) echo half > \"$a\" ;; esac; done\n"
                            "echo $$ > " +
                            d +
                            "/maker.pid\n"
                            "exec sleep 60\n";
        // The fake is copied under both tool names, so it covers either format.
        ASSERT_EQ(hostShell("cd " + d + " && mkdir bin tmp out && echo 'echo hi' > init.sh && printf '%s' '" + maker +
                            "' > bin/xorriso && chmod +x bin/xorriso && cp bin/xorriso bin/mkfs.ext2"),
                  0);
        // Waits up to 5 s for the maker to start, then up to 10 s after SIGTERM; a zombie counts
        // as ended. 143 is 128 plus SIGTERM.
        EXPECT_EQ(
            hostShell("cd " + d + " && { PATH=" + d + "/bin:$PATH TMPDIR=" + d + "/tmp " + kMkdisc + " " + format +
                      " -o out/disc init.sh 2>/dev/null & }; pid=$!\n"
                      "i=0; until [ -s maker.pid ] || [ $i -ge 100 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "kill -TERM $pid\n"
                      "i=0; until ! [ -e /proc/$pid ] || grep -qs '^State:.*Z' /proc/$pid/status || [ $i -ge 100 ]; do "
                      "sleep 0.1; i=$((i+1)); done\n"
                      "[ $i -lt 100 ] || { echo 'mkdisc did not end within 10 s of SIGTERM' >&2; kill -KILL $pid; }\n"
                      "wait $pid"),
            143);
        // out and tmp must both be empty, and kill -0 must find the maker gone.
        EXPECT_EQ(
            hostShell("cd " + d + " && [ -z \"$(ls -A out)$(ls -A tmp)\" ] && ! kill -0 $(cat maker.pid) 2>/dev/null"),
            0);
    }
}

}  // namespace
