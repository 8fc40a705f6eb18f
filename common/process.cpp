#include "common/process.h"

#include "common/descriptor.h"
#include "common/sys.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

Outcome makeOutcome(Outcome::Kind kind, int number)
{
    Outcome outcome;
    outcome.kind = kind;
    outcome.number = number;
    return outcome;
}

Outcome startFailed(Outcome::Step step, int err)
{
    Outcome outcome = makeOutcome(Outcome::Kind::StartFailed, err);
    outcome.step = step;
    return outcome;
}

// What a child that could not start the program sends back: the step that
// failed and its errno.
struct StartReport {
    Outcome::Step step;
    int err;
};

// Waits for the child pid. As process 1 of its namespace the agent adopts
// every orphan in it, and only it can reap them: it reaps each child that
// ends while it waits, so that none stays a zombie through a long run, a
// script's above all. That takes no child from another waiter, since in
// the agent one task at a time starts children and waits for them (the
// loop in the service, the main task in a command word). Elsewhere the
// process adopts nothing, and its other children are not this wait's.
int awaitChild(pid_t pid, int *status)
{
    if (sys::getpid() != 1)
        return sys::waitpid(pid, status);
    for (;;) {
        pid_t waited = 0;
        int err = sys::waitpid(-1, status, 0, &waited);
        if (err != 0 || waited == pid)
            return err;
    }
}

// Where a program named without a slash may be: each directory of PATH in
// turn, as the shell looks. Built before the fork, since the child may only
// make fork-safe calls.
std::vector<std::string> candidates(const char *program, bool searchPath)
{
    if (!searchPath || std::strchr(program, '/') != nullptr)
        return {program};
    const char *path = getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
    // With no PATH at all, root's usual one: the init systems keep their
    // tools in the sbin folders. An empty PATH is the caller's choice.
    std::string dirs = path != nullptr ? path : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::vector<std::string> found;
    size_t start = 0;
    for (;;) {
        size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        found.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string::npos)
            return found;
        start = end + 1;
    }
}

// Kernels before 5.9 have no close_range: close one by one up to the limit.
void closeAbove(int keep)
{
    bool below = keep == 3 || sys::closeRange(3, static_cast<unsigned>(keep - 1)) == 0;
    if (below && sys::closeRange(static_cast<unsigned>(keep + 1), ~0u) == 0)
        return;
    rlim_t soft = 0;
    int limit = sys::getrlimit(RLIMIT_NOFILE, &soft) == 0 && soft < 65536 ? static_cast<int>(soft) : 65536;
    for (int fd = 3; fd < limit; fd++) {
        if (fd != keep)
            sys::close(fd);
    }
}

// Errors of an exec that mean "not in this directory": the search goes on.
bool notHere(int err)
{
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG || err == ESTALE || err == ENODEV ||
           err == ETIMEDOUT;
}

// The child's three streams; 0 or the errno of the first that could not be
// set up, which is as much a failure to start as a failed exec.
int setUpStreams(const int sources[3])
{
    // Lift the sources above the standard streams first, so that none is
    // overwritten before it is copied; dup2 leaves the copies inheritable.
    int lifted[3];
    for (int i = 0; i < 3; i++) {
        int err = sys::fcntl(sources[i], F_DUPFD_CLOEXEC, 3, &lifted[i]);
        if (err != 0)
            return err;
    }
    for (int i = 0; i < 3; i++) {
        int err = sys::dup2(lifted[i], i);
        if (err != 0)
            return err;
    }
    return 0;
}

int execFirst(char *const argv[], const std::vector<const char *> &paths)
{
    int err = ENOENT;
    for (const char *path : paths) {
        int failure = sys::execve(path, argv, environ);
        if (failure == EACCES)
            err = EACCES;  // as the shell does: remember it, look further
        else if (!notHere(failure))
            return failure;
    }
    return err;
}

[[noreturn]] void becomeChild(char *const argv[], const std::vector<const char *> &paths, const int streams[3],
                              int report)
{
    // Past the C library: it refuses to touch the signals it keeps for
    // itself, and those may arrive here ignored from our parent.
    // SIGKILL and SIGSTOP, which cannot be set, have their default anyway;
    // an empty mask is always taken.
    for (int sig = 1; sig < NSIG; sig++)
        (void)sys::rtSigaction(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    (void)sys::rtSigprocmask(SIG_SETMASK, none);
    StartReport failed = {Outcome::Step::Streams, setUpStreams(streams)};
    if (failed.err == 0) {
        closeAbove(report);
        failed = {Outcome::Step::Exec, execFirst(argv, paths)};
    }
    // A report that cannot be sent leaves the exit status to tell of it.
    (void)sys::write(report, &failed, sizeof failed);
    sys::exitGroup(127);
}

// Starts the program at the first of paths that runs, with the given
// standard streams; *failed is the step that failed and its errno when it
// could not (err 0 when it started).
void spawn(char *const argv[], const std::vector<const char *> &paths, const int streams[3], pid_t *pid,
           StartReport *failed)
{
    // The child reports a failed start through this close-on-exec pipe, so
    // "could not start" is told apart from "ran and failed".
    int report[2];
    int err = sys::pipe(report);
    if (err != 0) {
        *failed = {Outcome::Step::ReportPipe, err};
        return;
    }
    // The child never returns here, so only the parent closes these.
    Descriptor reader(report[0]);
    Descriptor writer(report[1]);
    pid_t child = -1;
    err = sys::fork(&child);
    if (err != 0) {
        *failed = {Outcome::Step::Fork, err};
        return;
    }
    if (child == 0)
        becomeChild(argv, paths, streams, report[1]);
    // Else the read below would never see the end of the report.
    writer.reset();
    *failed = {Outcome::Step::Exec, 0};
    size_t got = 0;
    err = sys::read(report[0], failed, sizeof *failed, &got);
    if (err == 0 && got == 0) {
        *pid = child;
        return;
    }
    // A wait that fails (SIGCHLD ignored) has no child left to reap.
    int status = 0;
    (void)awaitChild(child, &status);
    // A report cut short says no more than that the start failed.
    if (err != 0 || got != sizeof *failed)
        *failed = {Outcome::Step::ReportPipe, err != 0 ? err : EPIPE};
}

Outcome decode(int status)
{
    if (WIFSIGNALED(status))
        return makeOutcome(Outcome::Kind::Signaled, WTERMSIG(status));
    return makeOutcome(Outcome::Kind::Exited, WEXITSTATUS(status));
}

// Read from the pipe in pieces of this size.
constexpr size_t kPieceSize = size_t{64} * 1024;

// Feeds the pipe to the sink until end of file; 0, an errno, or -1 when
// the sink asked to stop.
int drain(int fd, char *buffer, const OutputSink &sink)
{
    for (;;) {
        size_t got = 0;
        int err = sys::read(fd, buffer, kPieceSize, &got);
        if (err != 0)
            return err;
        if (got == 0)
            return 0;
        bool more = false;
        // The child is still to be waited for: a sink that ran out of
        // memory ends the reading, not the caller's frame.
        try {
            more = sink(std::string_view(buffer, got));
        } catch (const std::bad_alloc &) {
            return ENOMEM;
        }
        if (!more)
            return -1;
    }
}

Outcome finish(pid_t pid, int drained)
{
    if (drained < 0)
        sys::kill(pid, SIGKILL);
    int status = 0;
    int waited = awaitChild(pid, &status);
    if (drained < 0)
        return makeOutcome(Outcome::Kind::Abandoned, 0);
    if (drained > 0)
        return makeOutcome(Outcome::Kind::ReadFailed, drained);
    // Without a wait there is no status: a zero would read as success.
    if (waited != 0)
        return makeOutcome(Outcome::Kind::WaitFailed, waited);
    return decode(status);
}

// The exec's failure keeps the short form "failed: reason".
const char *stepText(Outcome::Step step)
{
    switch (step) {
    case Outcome::Step::NullDevice:
        return " to open /dev/null";
    case Outcome::Step::ReportPipe:
        return " to make its start report pipe";
    case Outcome::Step::Fork:
        return " to fork";
    case Outcome::Step::Streams:
        return " to set up its standard streams";
    case Outcome::Step::Exec:
        break;
    }
    return "";
}

}  // namespace

Outcome runProgram(const std::vector<std::string> &argv, bool searchPath, const OutputSink *sink)
{
    // Everything that allocates comes first: a failed allocation then
    // leaves no descriptor open and no child unwaited.
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> paths = candidates(argv[0].c_str(), searchPath);
    std::vector<const char *> pathPointers;
    pathPointers.reserve(paths.size());
    for (const std::string &path : paths)
        pathPointers.push_back(path.c_str());
    // On the heap: the loop task's stack is small.
    std::unique_ptr<char[]> buffer(sink != nullptr ? new char[kPieceSize] : nullptr);

    Descriptor null;
    int err = sys::open("/dev/null", O_RDWR, 0, &null);
    if (err != 0)
        return startFailed(Outcome::Step::NullDevice, err);
    int pipe[2] = {-1, -1};
    if (sink != nullptr && (err = sys::pipe(pipe)) != 0)
        return makeOutcome(Outcome::Kind::PipeFailed, err);
    Descriptor reader(pipe[0]);
    Descriptor writer(pipe[1]);
    const int streams[3] = {null.get(), sink != nullptr ? pipe[1] : null.get(), null.get()};
    pid_t pid = -1;
    StartReport failed = {};
    spawn(args.data(), pathPointers, streams, &pid, &failed);
    // The child has its own copies: ours of the pipe's writing end would
    // keep the drain below from ever seeing its end.
    null.reset();
    writer.reset();
    if (failed.err != 0)
        return startFailed(failed.step, failed.err);

    int drained = 0;
    if (sink != nullptr) {
        drained = drain(pipe[0], buffer.get(), *sink);
        // Closing first lets a writer that was cut short die of SIGPIPE.
        reader.reset();
    }
    return finish(pid, drained);
}

std::string describeFailure(const Outcome &outcome, const std::string &program)
{
    std::string quoted = "\"" + program + "\"";
    switch (outcome.kind) {
    case Outcome::Kind::Exited:
        return "exit status " + std::to_string(outcome.number);
    case Outcome::Kind::Signaled: {
        const char *name = sigabbrev_np(outcome.number);
        return "signal: " + (name != nullptr ? "SIG" + std::string(name) : std::to_string(outcome.number));
    }
    case Outcome::Kind::StartFailed:
        return quoted + " failed" + stepText(outcome.step) + ": " + sys::reason(outcome.number);
    case Outcome::Kind::PipeFailed:
        return quoted + " failed to connect stdout pipe: " + sys::reason(outcome.number);
    case Outcome::Kind::ReadFailed:
        return quoted + " failed while attempting to read stdout: " + sys::reason(outcome.number);
    case Outcome::Kind::Abandoned:
        return quoted + " failed: output cut short";
    case Outcome::Kind::WaitFailed:
        return quoted + " failed while waiting: " + sys::reason(outcome.number);
    }
    return quoted + " failed";
}
