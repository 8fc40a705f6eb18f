#include "common/process.h"
#include "common/shell.h"

#include "machine_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

// The listing's own descriptor counts alike in every call.
long openDescriptors()
{
    std::filesystem::directory_iterator entries("/proc/self/fd");
    return std::distance(begin(entries), end(entries));
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

// What a command line printed, and shellOutput's answer for it.
struct Collected {
    std::string bytes;
    bool ok = false;
};

Collected collect(const std::string &commandLine, const char *shell = kShell)
{
    Collected output;
    OutputSink sink = [&output](std::string_view piece) {
        output.bytes.append(piece);
        return true;
    };
    output.ok = shellOutput(commandLine, sink, shell);
    return output;
}

TEST(RunShell, ShowsNothingOfWhatTheCommandPrints)
{
    ScratchDir scratch("shell");
    int file = open(scratch.at("capture").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    int savedOut = dup(1);
    int savedErr = dup(2);
    dup2(file, 1);
    dup2(file, 2);
    std::string marker = scratch.at("ran");
    runShell("echo out; echo err >&2; echo ran > " + marker);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);

    EXPECT_EQ(readAll(file), "");
    close(file);
    int ran = open(marker.c_str(), O_RDONLY);
    EXPECT_EQ(readAll(ran), "ran\n");
    close(ran);
}

TEST(ShellOutput, FlagAndBytes)
{
    struct Case {
        const char *command;
        bool ok;
        const char *bytes;
    } cases[] = {
        {"printf abc", true, "abc"},
        {"echo hidden >&2; printf out", true, "out"},
        {"printf first; exit 1", false, nullptr},
        {"kill -9 $$", false, nullptr},
        {"read line", false, nullptr},  // stdin is the null device: nothing to read
    };
    for (const Case &c : cases) {
        Collected output = collect(c.command);
        EXPECT_EQ(output.ok, c.ok) << c.command;
        if (c.bytes != nullptr) {
            EXPECT_EQ(output.bytes, c.bytes) << c.command;
        }
    }
}

TEST(Shell, MissingShellIsASilentNoOpOrAFailure)
{
    ScratchDir scratch("noshell");
    std::string marker = scratch.at("marker");
    runShell("touch " + marker, "/nonexistent/bash");
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0);
    EXPECT_FALSE(collect("printf abc", "/nonexistent/bash").ok);
}

TEST(Shell, ChildStartsClean)
{
    // Disturb everything a child could inherit: a blocked and an ignored
    // signal, and a descriptor without close-on-exec.
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, &saved);
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &ignore, &previous);
    int stray = open("/dev/null", O_RDONLY);

    std::string signals, fds;
    OutputSink intoSignals = [&signals](std::string_view piece) {
        signals.append(piece);
        return true;
    };
    OutputSink intoFds = [&fds](std::string_view piece) {
        fds.append(piece);
        return true;
    };
    Outcome grep = runProgram({"grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, true, &intoSignals);
    Outcome ls = runProgram({"ls", "/proc/self/fd"}, true, &intoFds);

    close(stray);
    sigaction(SIGUSR2, &previous, nullptr);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    ASSERT_TRUE(grep.ok());
    ASSERT_TRUE(ls.ok());
    EXPECT_EQ(signals, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    EXPECT_EQ(fds, "0\n1\n2\n3\n");  // 3 is the directory that ls is reading
}

// Sets PATH for one test and puts the caller's back: a PATH inherited from
// another user (root's, through su) may hold a directory this user cannot
// search, and the search then ends in EACCES, as the shell's does.
class ScopedPath {
public:
    explicit ScopedPath(const char *path)
    {
        const char *old = getenv("PATH");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("PATH", path, 1);
    }
    ~ScopedPath()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
    }
    ScopedPath(const ScopedPath &) = delete;
    ScopedPath &operator=(const ScopedPath &) = delete;

private:
    bool had_ = false;
    std::string old_;
};

TEST(RunProgram, FailureTexts)
{
    ScopedPath path("/usr/bin:/bin");
    struct Case {
        std::vector<std::string> argv;
        bool searchPath;
        const char *text;
    } cases[] = {
        {{"no-such-program-xm"}, true, "\"no-such-program-xm\" failed: No such file or directory"},
        {{"/nonexistent/prog"}, false, "\"/nonexistent/prog\" failed: No such file or directory"},
        {{"sh", "-c", "exit 3"}, true, "exit status 3"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, false, "signal: SIGTERM"},
    };
    // None of these ways out, a sink that stops the child among them,
    // leaves a descriptor of the parent's open.
    const long before = openDescriptors();
    for (const Case &c : cases) {
        Outcome outcome = runProgram(c.argv, c.searchPath, nullptr);
        EXPECT_FALSE(outcome.ok());
        EXPECT_EQ(describeFailure(outcome, c.argv[0]), c.text);
    }
    EXPECT_TRUE(runProgram({"true"}, true, nullptr).ok());
    OutputSink enough = [](std::string_view) { return false; };
    EXPECT_EQ(describeFailure(runProgram({"yes"}, true, &enough), "yes"), "\"yes\" failed: output cut short");
    EXPECT_TRUE(collect("printf ximora").ok);
    EXPECT_EQ(openDescriptors(), before);
}

// No child is left over, a zombie or running; the test process starts no
// other.
bool noChildLeft()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// However the exec fails, the start is reported as failed, with the exec's
// errno, and the child that tried is waited for.
TEST(RunProgram, FailedExecIsReportedAndLeavesNoChild)
{
    ScratchDir scratch("exec");
    auto make = [&scratch](const char *name, const char *content, mode_t mode) {
        std::string path = scratch.at(name);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(write(fd, content, strlen(content)), static_cast<ssize_t>(strlen(content)));
        close(fd);
        return path;
    };
    const std::string plain = make("plain", "#!/bin/sh\ntouch ran\n", 0644);
    const std::string garbage = make("garbage", "\x01\x02\x03 not a program\n", 0755);
    const std::string noInterpreter = make("no-interpreter", "#!/nonexistent/sh\n", 0755);
    const std::string folder = scratch.at("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ScopedPath path(scratch.path().c_str());
    struct Case {
        std::string program;
        bool searchPath;
        int err;
    } cases[] = {
        {scratch.at("missing"), false, ENOENT},
        {"missing-xm", true, ENOENT},
        {plain, false, EACCES},
        {"plain", true, EACCES},
        {garbage, false, ENOEXEC},
        {noInterpreter, false, ENOENT},
        {folder, false, EACCES},
        {"folder", true, EACCES},
    };
    ASSERT_TRUE(noChildLeft());
    for (const Case &c : cases) {
        const std::vector<std::string> argvs[] = {{c.program}, {c.program, "an argument"}};
        for (const std::vector<std::string> &argv : argvs) {
            std::string seen;
            OutputSink sink = [&seen](std::string_view piece) {
                seen.append(piece);
                return true;
            };
            const OutputSink *outputs[] = {nullptr, &sink};
            for (const OutputSink *output : outputs) {
                Outcome outcome = runProgram(argv, c.searchPath, output);
                EXPECT_EQ(outcome.kind, Outcome::Kind::StartFailed) << c.program;
                EXPECT_EQ(outcome.step, Outcome::Step::Exec) << c.program;
                EXPECT_EQ(outcome.number, c.err) << c.program;
                EXPECT_EQ(describeFailure(outcome, c.program), "\"" + c.program + "\" failed: " + strerror(c.err));
                EXPECT_TRUE(noChildLeft()) << c.program;
            }
            EXPECT_EQ(seen, "") << c.program;
        }
    }
    struct stat status;
    EXPECT_NE(stat(scratch.at("ran").c_str(), &status), 0);
}

// A child that cannot copy its standard streams runs nothing, and the text
// says which step of the start failed, not only its errno.
TEST(RunProgram, FailureTextNamesTheStep)
{
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // 0 to 2, the result's writer at 3, then the null device at 4 and
        // the report pipe at 5 and 6: no descriptor is left for the copies.
        dup2(result[1], 3);
        closefrom(4);
        struct rlimit limit = {7, 7};
        setrlimit(RLIMIT_NOFILE, &limit);
        std::string text = describeFailure(runProgram({"/bin/true"}, false, nullptr), "/bin/true");
        _exit(write(3, text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    close(result[1]);
    std::string text = readAll(result[0]);
    close(result[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "\"/bin/true\" failed to set up its standard streams: Too many open files");
}

// With SIGCHLD ignored the kernel reaps children itself: no status is left
// to read, and an exit 0 must not be made up.
TEST(RunProgram, FailedWaitIsAFailure)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &previous);
    Outcome outcome = runProgram({"true"}, true, nullptr);
    Collected output = collect("printf ximora");
    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(describeFailure(outcome, "true"), "\"true\" failed while waiting: No child processes");
    EXPECT_FALSE(output.ok);
}

}  // namespace
