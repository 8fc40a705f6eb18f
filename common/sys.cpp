#include "common/sys.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace sys {

std::string reason(int err)
{
    char buffer[128];
    return strerror_r(err, buffer, sizeof buffer);
}

int open(const char *path, int flags, mode_t mode, int *fd)
{
    for (;;) {
        int result = ::open(path, flags | O_CLOEXEC, mode);
        if (result >= 0) {
            *fd = result;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

void close(int fd)
{
    // Linux releases the descriptor even when close reports EINTR, so a
    // retry could close a descriptor another task has just opened.
    ::close(fd);
}

int read(int fd, void *buffer, size_t size, size_t *got)
{
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int writeAll(int fd, const void *data, size_t size)
{
    const char *next = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int fsync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int fstat(int fd, mode_t *mode)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return errno;
    *mode = st.st_mode;
    return 0;
}

int ioctl(int fd, unsigned long request, long argument, int *answer)
{
    int result = ::ioctl(fd, request, argument);
    if (result < 0)
        return errno;
    *answer = result;
    return 0;
}

int stat(const char *path)
{
    struct stat st;
    return ::stat(path, &st) == 0 ? 0 : errno;
}

int mkdir(const char *path, mode_t mode)
{
    return ::mkdir(path, mode) == 0 ? 0 : errno;
}

int unlink(const char *path)
{
    return ::unlink(path) == 0 ? 0 : errno;
}

int rename(const char *from, const char *to)
{
    return ::rename(from, to) == 0 ? 0 : errno;
}

int link(const char *from, const char *to)
{
    return ::link(from, to) == 0 ? 0 : errno;
}

int symlink(const char *target, const char *path)
{
    return ::symlink(target, path) == 0 ? 0 : errno;
}

int readlink(const char *path, std::string *target)
{
    char buffer[4096];
    ssize_t n = ::readlink(path, buffer, sizeof buffer);
    if (n < 0)
        return errno;
    if (static_cast<size_t>(n) == sizeof buffer)
        return ENAMETOOLONG;
    target->assign(buffer, static_cast<size_t>(n));
    return 0;
}

int pipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int kill(pid_t pid, int signal)
{
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

namespace {

// Where a program named without a slash may be: each directory of PATH in
// turn, as the shell looks. Built before the fork, since the child may only
// make async-signal-safe calls.
std::vector<std::string> candidates(const char *program, bool searchPath)
{
    if (!searchPath || std::strchr(program, '/') != nullptr)
        return {program};
    const char *path = getenv("PATH");  // NOLINT(concurrency-mt-unsafe): nothing here sets the environment
    std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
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

// The kernel's layout of a signal action; only the kernel reads it.
struct KernelSigaction {
    void (*handler)(int);  // cppcheck-suppress unusedStructMember
    unsigned long flags;   // cppcheck-suppress unusedStructMember
    void (*restorer)();    // cppcheck-suppress unusedStructMember
    unsigned long mask;
};

// Kernels before 5.9 have no close_range: close one by one up to the limit.
void closeAbove(int keep)
{
    bool below = keep == 3 || ::syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u) == 0;
    if (below && ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0)
        return;
    struct rlimit files = {};
    int limit =
        ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536 ? static_cast<int>(files.rlim_cur) : 65536;
    for (int fd = 3; fd < limit; fd++) {
        if (fd != keep)
            ::close(fd);
    }
}

[[noreturn]] void becomeChild(char *const argv[], const std::vector<const char *> &paths, SpawnFiles files, int report)
{
    // The kernel's own calls: the C library refuses to touch the signals it
    // keeps for itself, and those may arrive here ignored from our parent.
    KernelSigaction standard = {SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig < NSIG; sig++)
        ::syscall(SYS_rt_sigaction, sig, &standard, nullptr, sizeof standard.mask);
    // The mask the same way, past any wrapper of the C library's.
    unsigned long none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

    // Lift the sources above the standard streams first, so that none is
    // overwritten before it is copied; dup2 leaves the copies inheritable.
    const int sources[3] = {files.in, files.out, files.err};
    int lifted[3];
    for (int i = 0; i < 3; i++)
        lifted[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 3);
    for (int i = 0; i < 3; i++)
        ::dup2(lifted[i], i);
    closeAbove(report);

    int err = ENOENT;
    for (const char *path : paths) {
        ::execve(path, argv, environ);
        if (errno == EACCES)
            err = EACCES;  // as the shell does: remember it, look further
        else if (errno != ENOENT && errno != ENOTDIR) {
            err = errno;
            break;
        }
    }
    ssize_t ignored = ::write(report, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

int spawn(char *const argv[], bool searchPath, SpawnFiles files, pid_t *pid)
{
    std::vector<std::string> paths = candidates(argv[0], searchPath);
    std::vector<const char *> pathPointers;
    pathPointers.reserve(paths.size());
    for (const std::string &path : paths)
        pathPointers.push_back(path.c_str());

    // The child reports a failed exec through this close-on-exec pipe, so
    // "could not start" is told apart from "ran and failed".
    int report[2];
    int err = pipe(report);
    if (err != 0)
        return err;
    // The child makes only async-signal-safe calls before its exec.
    pid_t child = ::fork();  // NOLINT(concurrency-mt-unsafe)
    if (child < 0) {
        err = errno;
        close(report[0]);
        close(report[1]);
        return err;
    }
    if (child == 0)
        becomeChild(argv, pathPointers, files, report[1]);
    close(report[1]);
    int childErr = 0;
    size_t got = 0;
    err = read(report[0], &childErr, sizeof childErr, &got);
    close(report[0]);
    if (err == 0 && got == 0) {
        *pid = child;
        return 0;
    }
    int status = 0;
    waitpid(child, &status);
    return err != 0 ? err : childErr;
}

int waitpid(pid_t pid, int *status)
{
    for (;;) {
        if (::waitpid(pid, status, 0) == pid)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

void sleepSeconds(unsigned seconds)
{
    struct timespec left = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void coverStandardStreams()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is fd itself: the ones below are open.
        if (::open("/dev/null", O_RDWR) < 0)
            ::open("/", O_RDONLY | O_DIRECTORY);
    }
}

int setSignalHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signal, &action, nullptr) == 0 ? 0 : errno;
}

void exitNow(int status)
{
    ::_exit(status);
}

int startTask(void *(*task)(void *), void *argument, const sigset_t &blocked)
{
    // A new thread inherits the creator's mask, so block around the
    // creation rather than inside the task, where a signal could slip in.
    sigset_t previous;
    int err = pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    if (err != 0)
        return err;
    pthread_t thread;
    err = pthread_create(&thread, nullptr, task, argument);
    if (err == 0)
        pthread_detach(thread);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return err;
}

int blockSignals(const sigset_t &set)
{
    return pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int waitSignal(const sigset_t &set, int *signal)
{
    for (;;) {
        int err = sigwait(&set, signal);
        if (err != EINTR)
            return err;
    }
}

}  // namespace sys
