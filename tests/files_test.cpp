#include "common/files.h"

#include "machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The listing's own descriptor counts alike in every call.
long openDescriptors()
{
    std::filesystem::directory_iterator entries("/proc/self/fd");
    return std::distance(begin(entries), end(entries));
}

class FilesTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(scratch_.made()); }
    // Its owner cannot remove what UnsearchableDirectoryCountsAsPresence locks.
    void TearDown() override { chmod((dir_ + "/locked").c_str(), 0700); }
    std::string at(const std::string &name) const { return dir_ + "/" + name; }
    static std::string readFileText(const std::string &path)
    {
        ResultOf<std::string> content = readFile(path, 4096);
        return content.ok() ? content.value() : "unreadable";
    }

    ScratchDir scratch_{"files"};
    const std::string &dir_ = scratch_.path();
};

TEST_F(FilesTest, CheckFileIsExist)
{
    ASSERT_EQ(close(creat(at("file").c_str(), 0644)), 0);
    ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
    ASSERT_EQ(symlink("file", at("link").c_str()), 0);
    struct Case {
        std::string path;
        bool expected;
        bool present;  // isKnownPresent, the strict test
    } cases[] = {
        {at("file"), true, true},
        {at("link"), true, true},
        {dir_, true, true},
        {at("missing"), false, false},
        {at("dangling"), false, false},
        {at("file/below"), true, false},  // not a directory: counts as presence, but not for sure
    };
    for (const Case &c : cases) {
        EXPECT_EQ(checkFileIsExist(c.path), c.expected) << c.path;
        EXPECT_EQ(isKnownPresent(c.path), c.present) << c.path;
    }
}

TEST_F(FilesTest, RemoveFile)
{
    ASSERT_EQ(symlink("missing", at("dangling").c_str()), 0);
    EXPECT_TRUE(removeFile(at("dangling")).ok());  // the link itself, not what it names
    Result again = removeFile(at("dangling"));
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "remove " + at("dangling") + ": No such file or directory");
}

TEST_F(FilesTest, UnsearchableDirectoryCountsAsPresence)
{
    // Root may search anything, so root looks as an ordinary user; anyone
    // else looks into a folder that its owner may not search either.
    bool root = geteuid() == 0;
    ASSERT_EQ(mkdir(at("locked").c_str(), root ? 0700 : 0), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        _exit(checkFileIsExist(at("locked/missing")) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FilesTest, MkdirMakesOneDirectoryWithTheUmask)
{
    mode_t saved = umask(022);
    EXPECT_TRUE(Mkdir(at("one")).ok());
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(at("one").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    Result again = Mkdir(at("one"));
    EXPECT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "mkdir " + at("one") + ": File exists");
    EXPECT_FALSE(Mkdir(at("no/parent")).ok());
}

// Each way out of the file helpers, early ones included, leaves nothing open.
TEST_F(FilesTest, NoPathLeavesADescriptorOpen)
{
    ASSERT_TRUE(replaceFile(at("file"), std::string(100, 'x'), 0644).ok());
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    const long before = openDescriptors();
    EXPECT_TRUE(readFile(at("file"), 4096).ok());
    EXPECT_FALSE(readFile(at("file"), 10).ok());           // its size says too large
    EXPECT_FALSE(readFile("/proc/self/status", 10).ok());  // its reading does
    EXPECT_FALSE(readFile(at("fifo"), 4096).ok());         // not a regular file
    EXPECT_TRUE(createFileWhole(at("new"), "x\n", 0666, 0600).ok());
    EXPECT_EQ(createFileWhole(at("new"), "x\n", 0666, -1).kind(), Result::Kind::Exists);
    EXPECT_TRUE(lockFile(at("lock")).ok());
    EXPECT_FALSE(lockFile(at("fifo/lock")).ok());
    EXPECT_EQ(openDescriptors(), before);
}

// A definition arrives whole, as a watcher of its folder sees a file
// arrive (moved in, or closed after writing), and never over a file there.
TEST_F(FilesTest, CreateFileWholeArrivesOnceAndNeverReplaces)
{
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    EXPECT_EQ(createFileWhole(at("job.conf"), "first\n", 0666, 0640).kind(), Result::Kind::Ok);
    Result again = createFileWhole(at("job.conf"), "second\n", 0666, -1);
    EXPECT_EQ(again.kind(), Result::Kind::Exists);
    EXPECT_EQ(again.error(), "open " + at("job.conf") + ": File exists");

    std::string seen;
    alignas(inotify_event) char events[4096];
    ssize_t size = read(watch, events, sizeof events);
    for (ssize_t offset = 0; offset < size;) {
        const auto *event = reinterpret_cast<const inotify_event *>(events + offset);
        if (event->len > 0 && std::string(event->name) == "job.conf")
            seen += (event->mask & IN_MOVED_TO) != 0 ? "moved in\n" : "closed after writing\n";
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
    // A file system that cannot rename without replacing gets the second.
    EXPECT_TRUE(seen == "moved in\n" || seen == "closed after writing\n") << seen;
    EXPECT_EQ(readFileText(at("job.conf")), "first\n");
    struct stat st;
    ASSERT_EQ(stat(at("job.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::system(("test \"$(ls -A '" + dir_ + "')\" = job.conf").c_str()), 0) << "a temporary was left";
}

// A temporary that a writer cut off between writing and renaming left
// beside the file goes with the next replacement, once its writer is gone;
// a live writer's, and every other name, stay.
TEST_F(FilesTest, ReplaceFileRemovesOnlyDeadWritersTemporaries)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child);
    // Every process number is below it.
    std::string neverNumber = readFileText("/proc/sys/kernel/pid_max");
    neverNumber.resize(neverNumber.find('\n'));
    const std::vector<std::string> removed = {"hostname.xm-" + ended, "hostname.xm-" + neverNumber};
    const std::vector<std::string> kept = {
        "hostname.xm-1",         "hostname.xm-0" + ended, "hostname.xm-" + ended + ".old",    "hostname.xm-",
        "hostname.xm--" + ended, "other.xm-" + ended,     "hostname.xm-99999999999999999999", "hostnamex.xm-" + ended};
    for (const auto &name : removed)
        ASSERT_TRUE(replaceFile(at(name), "left\n", 0644).ok());
    for (const auto &name : kept)
        ASSERT_TRUE(replaceFile(at(name), "other\n", 0644).ok());
    const std::string folder = "hostname.xm-" + std::to_string(std::stoll(neverNumber) + 1);
    ASSERT_EQ(mkdir(at(folder).c_str(), 0755), 0);

    ASSERT_TRUE(replaceFile(at("hostname"), "box\n", 0644).ok());
    EXPECT_EQ(readFileText(at("hostname")), "box\n");
    for (const auto &name : removed)
        EXPECT_FALSE(checkFileIsExist(at(name))) << name;
    for (const auto &name : kept)
        EXPECT_EQ(readFileText(at(name)), "other\n") << name;
    EXPECT_TRUE(checkFileIsExist(at(folder)));
}

}  // namespace
