/*
 * Exercises tools/machine-root through MachineRoot. The tests cover how a signal to a started run
 * ends every process of its root and cleans up the /usr overlay, how concurrent writable-/usr runs
 * share one upper folder but each get their own work folder, and how root names that contain
 * commas and option-like text behave. The helpers poll every 50 ms, read /proc to find processes
 * whose root is the machine root, and kill a started run's whole process group if it outlives its
 * wait.
 */
#include "machine_root.h"

#include <gtest/gtest.h>
#include <dirent.h>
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

namespace {

bool exists(const std::string &path)
{
    struct stat st;
    // stat follows symlinks, unlike MachineRoot::exists.
    return stat(path.c_str(), &st) == 0;
}

// Waits up to seconds for path to appear.
bool awaitFile(const std::string &path, int seconds)
{
    // Twenty 50 ms polls a second: 20 seconds gives at most 400 polls.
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
        // Only /proc entries made entirely of digits are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[4096];
        // readlink does not add a NUL, so only n bytes are used; a link that cannot be read gives
        // n < 0 and is skipped.
        ssize_t n = readlink(("/proc/" + pid + "/root").c_str(), target, sizeof target);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == dir)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Work folders of the /usr overlay left in DIR/.usr.
int workFolders(const MachineRoot &root)
{
    // The count comes back as the shell's exit status; no work folder gives 0.
    return hostShell("exit $(ls -d " + shellQuoted(root.host("/.usr")) + "/work* 2>/dev/null | wc -l)");
}

// Waits up to seconds for pid to end; its wait status, or -1.
int awaitExit(pid_t pid, int seconds)
{
    int status = 0;
    for (int i = 0; i < seconds * 20; i++) {
        // While the child is still running, WNOHANG makes waitpid return 0.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        usleep(50000);
    }
    // Kills the process group that start made, then reaps the child so that no zombie is left.
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

TEST(MachineRootTool, SignalToTheRunsPidEndsTheRun)
{
    // Two signals times two /usr modes: four roots.
    for (int signal : {SIGTERM, SIGINT}) {
        for (bool writableUsr : {false, true}) {
            SCOPED_TRACE(std::string(strsignal(signal)) + (writableUsr ? ", writable /usr" : ""));
            MachineRoot root({.writableUsr = writableUsr});
            pid_t run = root.start(R"sh(. /opt/test/lib.sh
touch /tmp/ready; sleep 600
)sh");
            // Once /tmp/ready exists, the script is running inside the root, so the signal reaches
            // a live run.
            ASSERT_TRUE(awaitFile(root.host("/tmp/ready"), 20));
            // Only the machine-root process is signalled; the rest of the root must end because of
            // it.
            kill(run, signal);
            int status = awaitExit(run, 10);
            // The run must report being ended by that same signal.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
            EXPECT_EQ(processesIn(root.host("")), std::vector<std::string>{});
            EXPECT_EQ(workFolders(root), 0);
        }
    }
}

TEST(MachineRootTool, ConcurrentRunsWithWritableUsrEachHaveTheirOwnWorkFolder)
{
    MachineRoot root({.writableUsr = true});
    // The first run keeps its overlay mounted and waits up to 200 × 0.05 s = 10 s for the second
    // run.
    pid_t first = root.start(R"sh(. /opt/test/lib.sh
echo one >/usr/one
sed -n 's/.*workdir=\([^,]*\).*/\1/p' /proc/self/mountinfo >/tmp/first.work
touch /tmp/ready
i=0; until [ -e /tmp/second.done ] || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done
cat /usr/two >/tmp/first.saw
)sh");
    ASSERT_TRUE(awaitFile(root.host("/tmp/ready"), 20));
    // run blocks, so the second run writes and reads while the first is still going.
    EXPECT_EQ(root.run(R"sh(. /opt/test/lib.sh
echo two >/usr/two; cat /usr/one >/tmp/second.saw
sed -n 's/.*workdir=\([^,]*\).*/\1/p' /proc/self/mountinfo >/tmp/second.work
touch /tmp/second.done
)sh")
                  .status,
              0);
    int status = awaitExit(first, 20);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string firstWork = root.read("/tmp/first.work");
    EXPECT_NE(firstWork, "");
    // Each run's workdir is taken from its own mountinfo, and the two must differ.
    EXPECT_NE(firstWork, root.read("/tmp/second.work"));
    // Each run sees the other's write, so the upper folder is shared.
    EXPECT_EQ(root.read("/tmp/first.saw"), "two\n");
    EXPECT_EQ(root.read("/tmp/second.saw"), "one\n");
    EXPECT_EQ(root.read("/.usr/upper/one") + root.read("/.usr/upper/two"), "one\ntwo\n");
    EXPECT_EQ(workFolders(root), 0);
}

// The overlay's options are separated by commas; the bind mounts take the
// path as it is.
TEST(MachineRootTool, RootPathsWithOddCharacters)
{
    // A comma would split the overlay's options, and "workdir=w" looks like an option of its own.
    for (const std::string name : {"a,b", "x:y z,workdir=w"}) {
        for (bool writableUsr : {false, true}) {
            SCOPED_TRACE(name + (writableUsr ? ", writable /usr" : ""));
            MachineRoot root({.name = name, .writableUsr = writableUsr});
            // With read-only /usr, touch must fail for x to be printed; either way, ok needs
            // /etc/group readable through the root.
            MachineRoot::Run run = root.run(R"sh(. /opt/test/lib.sh
if [ "$WRITABLE_USR" = yes ]; then
  echo x >/usr/x && cat /usr/x
else
  ! touch /usr/x 2>/dev/null && echo x
fi && cat /proc/self/root/etc/group >/dev/null && echo ok
)sh",
                                            {{"WRITABLE_USR", writableUsr ? "yes" : "no"}});
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.out, "x\nok\n");
        }
    }
}

}  // namespace
