#include "common/process.h"

#include "common/sys.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>
#include <memory>

namespace {

Outcome failed(Outcome::Kind kind, int err)
{
    Outcome outcome;
    outcome.kind = kind;
    outcome.number = err;
    return outcome;
}

Outcome decode(int status)
{
    if (WIFSIGNALED(status))
        return failed(Outcome::Kind::Signaled, WTERMSIG(status));
    return failed(Outcome::Kind::Exited, WEXITSTATUS(status));
}

// Feeds the pipe to the sink until end of file; 0, an errno, or -1 when
// the sink asked to stop.
int drain(int fd, const OutputSink &sink)
{
    // On the heap: the task may run on a stack of only 64 KiB.
    constexpr size_t kSize = size_t{64} * 1024;
    std::unique_ptr<char[]> buffer(new char[kSize]);
    for (;;) {
        size_t got = 0;
        int err = sys::read(fd, buffer.get(), kSize, &got);
        if (err != 0)
            return err;
        if (got == 0)
            return 0;
        if (!sink(std::string_view(buffer.get(), got)))
            return -1;
    }
}

Outcome finish(pid_t pid, int drained)
{
    if (drained < 0)
        sys::kill(pid, SIGKILL);
    int status = 0;
    int waited = sys::waitpid(pid, &status);
    if (drained < 0)
        return failed(Outcome::Kind::Abandoned, 0);
    if (drained > 0)
        return failed(Outcome::Kind::ReadFailed, drained);
    // Without a wait there is no status: a zero would read as success.
    if (waited != 0)
        return failed(Outcome::Kind::WaitFailed, waited);
    return decode(status);
}

}  // namespace

Outcome runProgram(const std::vector<std::string> &argv, bool searchPath, const OutputSink *sink)
{
    int null = -1;
    int err = sys::open("/dev/null", O_RDWR, 0, &null);
    if (err != 0)
        return failed(Outcome::Kind::StartFailed, err);
    int pipe[2] = {-1, -1};
    if (sink != nullptr && (err = sys::pipe(pipe)) != 0) {
        sys::close(null);
        return failed(Outcome::Kind::PipeFailed, err);
    }

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    sys::SpawnFiles files = {null, sink != nullptr ? pipe[1] : null, null};
    pid_t pid = -1;
    err = sys::spawn(args.data(), searchPath, files, &pid);
    sys::close(null);
    if (sink != nullptr)
        sys::close(pipe[1]);
    if (err != 0) {
        if (sink != nullptr)
            sys::close(pipe[0]);
        return failed(Outcome::Kind::StartFailed, err);
    }

    int drained = 0;
    if (sink != nullptr) {
        drained = drain(pipe[0], *sink);
        // Closing first lets a writer that was cut short die of SIGPIPE.
        sys::close(pipe[0]);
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
        return quoted + " failed: " + sys::reason(outcome.number);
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
