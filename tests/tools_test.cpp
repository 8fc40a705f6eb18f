#include "machine_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Every program of tools/ and tools/vm/, as its path below tools/: read
// from the folders, so that a new tool is covered without a word here.
Lines everyTool()
{
    Lines tools;
    for (const char *folder : {"", "vm/"}) {
        for (const auto &entry : std::filesystem::directory_iterator(XM_SOURCE "/tools/" + std::string(folder))) {
            struct stat st;
            if (stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
                tools.push_back(folder + entry.path().filename().string());
        }
    }
    std::sort(tools.begin(), tools.end());
    return tools;
}

std::string joined(const Lines &lines, const std::string &separator)
{
    std::string text;
    for (const std::string &line : lines)
        text += (text.empty() ? "" : separator) + line;
    return text;
}

std::string firstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

// What a tool may run only once it does its work: each of these records
// its call and fails, first on PATH. Inside a root no binfmt_misc is
// mounted, so a kernel entry too could only come through mount.
const char *const kActions =
    "apt apt-get aptitude dpkg dpkg-deb dpkg-query dpkg-scanpackages rpm rpmbuild mount umount unshare chroot "
    "setpriv nsenter debootstrap piuparts qemu-system-x86_64 qemu-system-aarch64 qemu-img qemu-aarch64-static "
    "mkfs.ext2 mkfs.ext4 mke2fs xorriso truncate cmake ninja clang-format clang-tidy cppcheck shellcheck dot mktemp "
    "sleep flock install cp mv rm mkdir ln chmod chown tar gzip modprobe losetup useradd readelf strip systemctl "
    "service";

// Each tool, run from a copy of the clone inside a root with --help and
// with an unknown option: what it printed, its status, the actions it
// called, the files it wrote anywhere in the root, and the processes it
// left, each in /opt/out/TOOL.CASE.*, TOOL's / as _.
const char *const kEachTool = R"sh(. /opt/test/lib.sh
mkdir -p /opt/out /opt/record
for action in $ACTIONS; do
  printf '#!/bin/sh\necho "%s $*" >> /var/log/tool-calls.log\nexit 1\n' "$action" > "/opt/record/$action"
  chmod 755 "/opt/record/$action"
done
: > /var/log/tool-calls.log
for tool in $TOOLS; do
  for case in help misuse; do
    if [ "$case" = help ]; then word=--help; else word=--no-such-option; fi
    name=/opt/out/$(echo "$tool" | tr / _).$case
    : > /var/log/tool-calls.log
    touch /opt/out/.before
    status=0
    (cd /opt/src && PATH=/opt/record:$PATH timeout 10 "tools/$tool" "$word" > "$name.out" 2> "$name.err") || status=$?
    echo "$status" > "$name.status"
    cat /var/log/tool-calls.log > "$name.calls"
    find / \( -path /proc -o -path /sys -o -path /usr -o -path /opt/out \) -prune -o ! -type c \
      -newer /opt/out/.before ! -path /var/log/tool-calls.log -print | sort > "$name.files"
    # Whatever the tool left running is the namespace's first process's
    # now, beside this shell; it goes before the next tool runs.
    read -r left < /proc/1/task/1/children
    : > "$name.left"
    for pid in $left; do
      [ "$pid" = $$ ] && continue
      tr '\0' ' ' < "/proc/$pid/cmdline" >> "$name.left"
      kill -KILL "$pid"
    done
  done
done
echo "all tools run"
)sh";

// A tool's name as a test's: letters, digits and underscores.
std::string testName(const ::testing::TestParamInfo<std::string> &info)
{
    std::string name = info.param;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class EveryTool : public ::testing::TestWithParam<std::string> {};

// --help is a request for help: it prints the usage on standard output
// and ends with status 0; an unknown option prints the synopsis on
// standard error and ends with status 2. Either does nothing else: no
// program installed or mounted, no file written, no process left, no
// kernel entry registered.
TEST_P(EveryTool, HelpAndMisuseDoNothingElse)
{
    const std::string &tool = GetParam();
    MachineRoot root;
    // A copy of the clone's tools, and what they read beside them.
    ASSERT_EQ(hostShell("mkdir -p " + shellQuoted(root.host("/opt/src/tests")) +
                        " && cp -a " XM_SOURCE "/tools " XM_SOURCE "/VERSION " + shellQuoted(root.host("/opt/src/")) +
                        " && cp " XM_SOURCE "/tests/root-lib.sh " + shellQuoted(root.host("/opt/src/tests/"))),
              0);
    MachineRoot::Run run = root.run(kEachTool, {{"TOOLS", tool}, {"ACTIONS", kActions}});
    ASSERT_EQ(run.out, "all tools run\n") << run.err;
    for (const std::string kind : {"help", "misuse"}) {
        SCOPED_TRACE(tool + " " + kind);
        std::string name = tool;
        std::replace(name.begin(), name.end(), '/', '_');
        const std::string at = "/opt/out/" + name + "." + kind;
        std::string out = root.read(at + ".out");
        std::string err = root.read(at + ".err");
        if (kind == "help") {
            EXPECT_EQ(root.read(at + ".status"), "0\n");
            EXPECT_TRUE(out.starts_with("usage: ")) << out;
            EXPECT_GT(std::count(out.begin(), out.end(), '\n'), 3) << "a usage that says no more than its synopsis";
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(root.read(at + ".status"), "2\n");
            EXPECT_EQ(out, "");
            // The synopsis, after a line that names the option if any.
            EXPECT_TRUE(err.starts_with("usage: ") || firstLine(err.substr(err.find('\n') + 1)).starts_with("usage: "))
                << err;
        }
        EXPECT_EQ(root.read(at + ".calls"), "");
        EXPECT_EQ(root.read(at + ".files"), "");
        EXPECT_EQ(root.read(at + ".left"), "");
    }
}

// Each program found in the folders, a test of its own.
INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(everyTool()), testName);

// The folders hold the tools that the test above is to find.
TEST(Tools, AreFoundInTheirFolders)
{
    const Lines tools = everyTool();
    for (const char *tool : {"machine-root", "mkdisc", "soak", "binfmt-register", "vm/check", "vm/image"})
        EXPECT_NE(std::find(tools.begin(), tools.end(), tool), tools.end()) << tool << " in " << joined(tools, " ");
}

// Options may follow the files; after --, every word is a file, one that
// starts with - too.
TEST(Tools, MkdiscTakesOptionsAfterTheFilesAndFilesAfterTheDashes)
{
    ScratchDir scratch("mkdisc-words");
    ASSERT_TRUE(scratch.made());
    const std::string d = shellQuoted(scratch.path());
    ASSERT_EQ(hostShell("cd " + d + " && echo 'echo hi' > a.sh && echo x > ./-x && echo y > b"), 0);
    struct Case {
        std::string arguments;
        std::string image;
        Lines files;
    } cases[] = {
        {"-o x.iso a.sh -- -x", "x.iso", {"-x", "vantrel-init.sh"}},
        {"a.sh b --ext2 -o y.img", "y.img", {"b", "vantrel-init.sh"}},
        {"-o z.img a.sh b -- --ext2", "", {}},  // --ext2 is a file there, and there is none of that name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = hostShell("cd " + d + " && " XM_SOURCE "/tools/mkdisc " + c.arguments + " >/dev/null 2>&1");
        if (c.image.empty()) {
            EXPECT_EQ(status, 1);
            continue;
        }
        ASSERT_EQ(status, 0);
        // What the image holds, listed by xorriso or debugfs.
        const std::string list = c.image.ends_with(".iso")
                                     ? "xorriso -indev " + c.image + " -ls / 2>/dev/null | tr -d \"'\" | grep -v '^$'"
                                     : "debugfs -R 'ls -p /' " + c.image +
                                           " 2>/dev/null | cut -d/ -f6 | grep -vE '^(\\.|\\.\\.|lost\\+found|)$'";
        ASSERT_EQ(hostShell("cd " + d + " && " + list + " | sort > list"), 0);
        EXPECT_EQ(readHostFile(scratch.at("list")), joined(c.files, "\n") + "\n");
    }
}

// The tests that run a program of this machine's side as another user
// (nobody), who can read nothing of a clone under a folder that only root
// may enter, as root's own home is: each of them, run from such a clone,
// still passes. (The tests that run something as nobody inside a machine
// root run the root's own copies, never the clone's files.) Each set with
// the number of its tests, so that a renamed one is missed aloud.
TEST(Tools, AsAnotherUserTheTestsPassFromACloneUnderAPrivateFolder)
{
    const std::string source = XM_SOURCE;
    const std::string parent = std::filesystem::path(source).parent_path().string();
    ASSERT_NE(parent, "/") << "a clone at the root of the file system has no folder of its own above it";
    const std::string tests = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    struct Set {
        std::string program;
        std::string filter;
        int count;
    } sets[] = {
        {"xm_tests", "Preflight.*", 1},
        {"xm_unit", "FilesTest.UnsearchableDirectoryCountsAsPresence", 1},
    };
    ScratchDir scratch("private-clone");
    ASSERT_TRUE(scratch.made());
    // In a mount namespace of its own, the clone's folder becomes one that
    // only root may enter, holding the clone (and the build, if it is
    // beside the clone) at the same paths: a folder made in the scratch
    // folder with them in it, then moved over the clone's.
    const char *const kPrivate = R"sh(set -eu
parent=$1 source=$2 build=$3 program=$4 filter=$5 private=$6
mkdir "$private"
mount -t tmpfs -o mode=0700 xm-private "$private"
mkdir -p "$private${source#"$parent"}"
mount --bind "$source" "$private${source#"$parent"}"
case "$build" in
"$source"/*) ;;
"$parent"/*) mkdir -p "$private${build#"$parent"}" && mount --bind "$build" "$private${build#"$parent"}" ;;
esac
mount --move "$private" "$parent"
stat -c %a "$parent"
exec "$build/tests/$program" --gtest_filter="$filter"
)sh";
    const std::string build = std::filesystem::path(tests).parent_path().string();
    for (const Set &set : sets) {
        SCOPED_TRACE(set.program);
        const std::string out = scratch.at(set.program + ".out");
        int status = hostShell("unshare --mount --propagation private sh -c " + shellQuoted(kPrivate) + " sh " +
                               shellQuoted(parent) + " " + shellQuoted(source) + " " + shellQuoted(build) + " " +
                               set.program + " " + shellQuoted(set.filter) + " " +
                               shellQuoted(scratch.at(set.program + ".folder")) + " >" + shellQuoted(out) + " 2>&1");
        std::string text = readHostFile(out);
        EXPECT_EQ(status, 0) << text;
        EXPECT_TRUE(text.starts_with("700\n")) << text;
        EXPECT_NE(text.find("[  PASSED  ] " + std::to_string(set.count) + " test"), std::string::npos) << text;
    }
}

}  // namespace
