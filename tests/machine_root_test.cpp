#include "machine_root.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Waits up to seconds for path to appear.
bool awaitFile(const std::string &path, int seconds)
{
    for (int i = 0; i < seconds * 20 && !exists(path); i++)
        usleep(50000);
    return exists(path);
}

// The processes whose root directory is dir: those of a run still going.
std::vector<std::string> processesIn(const std::string &dir)
{
    std::vector<std::string> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent *entry = readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[4096];
        ssize_t n = readlink(("/proc/" + pid + "/root").c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == dir)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// A machine root made by tools/machine-root in a fresh folder named name.
class Root {
public:
    explicit Root(const std::string &name, bool writableUsr)
    {
        char base[] = "/tmp/xm-mr-XXXXXX";
        if (mkdtemp(base) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        base_ = base;
        dir_ = base_ + "/" + name;
        EXPECT_EQ(tool("setup"), 0);
        if (writableUsr) {
            EXPECT_EQ(tool("writable-usr"), 0);
        }
    }
    ~Root() { hostShell("rm -rf --one-file-system " + shellQuoted(base_)); }
    Root(const Root &) = delete;
    Root &operator=(const Root &) = delete;

    const std::string &dir() const { return dir_; }
    int tool(const std::string &arguments) const
    {
        return hostShell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) + " " + arguments + " >/dev/null 2>&1");
    }
    // Runs a shell script inside; its standard output goes to the host file out.
    int run(const std::string &script, const std::string &out) const
    {
        return hostShell(shellQuoted(XM_MACHINE_ROOT) + " " + shellQuoted(dir_) + " run /bin/sh -c " +
                         shellQuoted(script) + " >" + shellQuoted(out) + " 2>&1");
    }
    // Starts a run in a process group of its own, with default signal
    // dispositions, as a service manager would; returns its pid.
    pid_t start(const std::string &script) const
    {
        std::vector<std::string> words = {XM_MACHINE_ROOT, dir_, "run", "/bin/sh", "-c", script};
        std::vector<char *> argv;
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        return pid;
    }
    // Work folders of the /usr overlay left in DIR/.usr.
    int workFolders() const
    {
        return hostShell("exit $(ls -d " + shellQuoted(dir_ + "/.usr") + "/work* 2>/dev/null | wc -l)");
    }

private:
    std::string base_;
    std::string dir_;
};

// Waits up to seconds for pid to end; its wait status, or -1.
int awaitExit(pid_t pid, int seconds)
{
    int status = 0;
    for (int i = 0; i < seconds * 20; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(50000);
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(MachineRootTool, SignalToTheRunsPidEndsTheRun)
{
    for (int signal : {SIGTERM, SIGINT}) {
        for (bool writableUsr : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (writableUsr ? ", writable /usr" : ""));
            Root root("root", writableUsr);
            pid_t run = root.start("touch /tmp/ready; sleep 600");
            ASSERT_TRUE(awaitFile(root.dir() + "/tmp/ready", 20));
            kill(run, signal);
            int status = awaitExit(run, 10);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_EQ(processesIn(root.dir()), std::vector<std::string>{});
            EXPECT_EQ(root.workFolders(), 0);
        }
    }
}

TEST(MachineRootTool, ConcurrentRunsWithWritableUsrEachHaveTheirOwnWorkFolder)
{
    Root root("root", true);
    const std::string workdir = "sed -n 's/.*workdir=\\([^,]*\\).*/\\1/p' /proc/self/mountinfo";
    pid_t first = root.start("echo one >/usr/one; " + workdir +
                             " >/tmp/first.work; touch /tmp/ready\n"
                             "i=0; until [ -e /tmp/second.done ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                             "cat /usr/two >/tmp/first.saw");
    ASSERT_TRUE(awaitFile(root.dir() + "/tmp/ready", 20));
    EXPECT_EQ(root.run("echo two >/usr/two; cat /usr/one >/tmp/second.saw; " + workdir +
                           " >/tmp/second.work; touch /tmp/second.done",
                       "/dev/null"),
              0);
    int status = awaitExit(first, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string firstWork = readHostFile(root.dir() + "/tmp/first.work");
    EXPECT_NE(firstWork, "");
    EXPECT_NE(firstWork, readHostFile(root.dir() + "/tmp/second.work"));
    EXPECT_EQ(readHostFile(root.dir() + "/tmp/first.saw"), "two\n");
    EXPECT_EQ(readHostFile(root.dir() + "/tmp/second.saw"), "one\n");
    EXPECT_EQ(readHostFile(root.dir() + "/.usr/upper/one") + readHostFile(root.dir() + "/.usr/upper/two"),
              "one\ntwo\n");
    EXPECT_EQ(root.workFolders(), 0);
}

// The overlay's options are separated by commas; the bind mounts take the
// path as it is.
TEST(MachineRootTool, RootPathsWithOddCharacters)
{
    for (const std::string name : {"a,b", "x:y z,workdir=w"}) {
        for (bool writableUsr : {false, true}) {
            SCOPED_TRACE(name + (writableUsr ? ", writable /usr" : ""));
            Root root(name, writableUsr);
            std::string out = root.dir() + "/tmp/out";
            std::string write = writableUsr ? "echo x >/usr/x && cat /usr/x" : "! touch /usr/x 2>/dev/null && echo x";
            EXPECT_EQ(root.run(write + " && cat /proc/self/root/etc/group >/dev/null && echo ok", out), 0);
            EXPECT_EQ(readHostFile(out), "x\nok\n");
        }
    }
}

}  // namespace
