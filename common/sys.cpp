/*
 * Each wrapper makes the call it is named after and turns the -1-and-errno convention into a
 * returned errno value. Out-parameters are meant to be read only after a 0. The loops repeat calls
 * that an interrupting signal cuts short, and pass any other error straight back. close_range,
 * getdents64 and the two signal calls go through syscall directly. sigwait and pthreadCreate
 * return the error the C library hands back rather than errno.
 */
#include "common/sys.h"

#include "common/descriptor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace sys {

std::string reason(int err)
{
    char buffer[128];
    // The GNU strerror_r that g++ selects may return a static string instead of filling buffer, so
    // the text is taken from its return value.
    return strerror_r(err, buffer, sizeof buffer);
}

int open(const char *path, int flags, mode_t mode, Descriptor *fd)
{
    for (;;) {
        int result = ::open(path, flags | O_CLOEXEC, mode);
        if (result >= 0) {
            // Only a successful open touches *fd; on failure it keeps the descriptor it held.
            fd->reset(result);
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
        // A short count is returned as it is, without reading on.
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int write(int fd, const void *data, size_t size)
{
    const char *next = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, next, size);
        if (n < 0) {
            // An interrupted write has written nothing, so the same pointer and size are tried
            // again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A partial write moves on: 10 bytes with 4 written leaves 6 to go from next plus 4.
        next += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int fsync(int fd)
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int syncfs(int fd)
{
    return ::syncfs(fd) == 0 ? 0 : errno;
}

int fchmod(int fd, mode_t mode)
{
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int fstat(int fd, struct stat *status)
{
    return ::fstat(fd, status) == 0 ? 0 : errno;
}

int flock(int fd, int operation)
{
    for (;;) {
        if (::flock(fd, operation) == 0)
            return 0;
        if (errno != EINTR)
            return errno;
    }
}

int ioctl(int fd, unsigned long request, long argument, int *answer)
{
    int result = ::ioctl(fd, request, argument);
    if (result < 0)
        return errno;
    *answer = result;
    return 0;
}

int fcntl(int fd, int command, int argument, int *answer)
{
    int result = ::fcntl(fd, command, argument);
    if (result < 0)
        return errno;
    *answer = result;
    return 0;
}

int dup2(int from, int to)
{
    return ::dup2(from, to) < 0 ? errno : 0;
}

int closeRange(unsigned first, unsigned last)
{
    // With flags 0, every descriptor from first through last inclusive is closed.
    return ::syscall(SYS_close_range, first, last, 0u) == 0 ? 0 : errno;
}

int getrlimit(int resource, rlim_t *soft)
{
    struct rlimit limit = {};
    if (::getrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0)
        return errno;
    *soft = limit.rlim_cur;
    return 0;
}

int stat(const char *path, struct stat *status)
{
    struct stat ignored;
    // ignored receives the status when the caller passed null, since ::stat needs somewhere to
    // write.
    return ::stat(path, status != nullptr ? status : &ignored) == 0 ? 0 : errno;
}

int statvfs(const char *path, struct statvfs *status)
{
    return ::statvfs(path, status) == 0 ? 0 : errno;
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

int renameat2(const char *from, const char *to, unsigned flags)
{
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags) == 0 ? 0 : errno;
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
    // readlink adds no terminator and cuts a longer target silently, so a result that fills all
    // 4096 bytes may be cut and is refused; targets up to 4095 bytes come back whole.
    if (static_cast<size_t>(n) == sizeof buffer)
        return ENAMETOOLONG;
    target->assign(buffer, static_cast<size_t>(n));
    return 0;
}

int getdents64(int fd, void *buffer, size_t size, size_t *got)
{
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buffer, size);
        if (n >= 0) {
            *got = static_cast<size_t>(n);
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

pid_t getpid()
{
    return ::getpid();
}

uid_t geteuid()
{
    return ::geteuid();
}

int pipe(int fds[2])
{
    // Both ends are made close-on-exec in the same call, so a child that another thread forks
    // meanwhile cannot carry them across an exec.
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int kill(pid_t pid, int signal)
{
    return ::kill(pid, signal) == 0 ? 0 : errno;
}

int fork(pid_t *pid)
{
    // The child makes only fork-safe calls before its exec.
    pid_t child = ::fork();  // NOLINT(concurrency-mt-unsafe)
    if (child < 0)
        return errno;
    *pid = child;
    return 0;
}

int execve(const char *path, char *const argv[], char *const envp[])
{
    ::execve(path, argv, envp);
    // execve comes back only when it failed, so errno holds the reason.
    return errno;
}

int waitpid(pid_t pid, int *status, int options, pid_t *waited)
{
    for (;;) {
        pid_t result = ::waitpid(pid, status, options);
        if (result >= 0) {
            if (waited != nullptr)
                *waited = result;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

void exitGroup(int status)
{
    ::_exit(status);
}

void sleep(unsigned seconds)
{
    struct timespec left = {static_cast<time_t>(seconds), 0};
    // nanosleep writes the time still left into left, so a retry after a signal sleeps only the
    // rest.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void sleepMilliseconds(unsigned milliseconds)
{
    // 1500 milliseconds becomes 1 second and 500000000 nanoseconds, keeping the nanoseconds below
    // one second as timespec requires.
    struct timespec left = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

namespace {

// The kernel's layout of a signal action; only the kernel reads it.
struct KernelSigaction {
    void (*handler)(int);  // cppcheck-suppress unusedStructMember
    unsigned long flags;   // cppcheck-suppress unusedStructMember
    void (*restorer)();    // cppcheck-suppress unusedStructMember
    // The size of mask is what rt_sigaction's last argument reports.
    uint64_t mask;
};

}  // namespace

int rtSigaction(int signal, void (*handler)(int))
{
    // No handler of ours ever runs, so the kernel needs no restorer.
    KernelSigaction action = {handler, 0, nullptr, 0};
    return ::syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask) == 0 ? 0 : errno;
}

int rtSigprocmask(int how, const sigset_t &set)
{
    // The kernel reads the first of the C library's words, its own 64 bits.
    return ::syscall(SYS_rt_sigprocmask, how, &set, nullptr, sizeof(uint64_t)) == 0 ? 0 : errno;
}

int sigwait(const sigset_t &set, int *signal)
{
    for (;;) {
        // sigwait reports its error as its return value, not through errno.
        int err = ::sigwait(&set, signal);
        if (err != EINTR)
            return err;
    }
}

int sigtimedwait(const sigset_t &set, unsigned seconds, int *signal)
{
    // An interrupted wait starts over: a later try is all that it delays.
    const struct timespec limit = {static_cast<time_t>(seconds), 0};
    for (;;) {
        int taken = ::sigtimedwait(&set, nullptr, &limit);
        // A positive result is the signal's number; each interrupted wait begins the full limit
        // again, so a 30-second wait cut short after 20 seconds waits 30 more.
        if (taken > 0) {
            *signal = taken;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}

int pthreadCreate(void *(*task)(void *), void *argument, size_t stackSize)
{
    pthread_attr_t attributes;
    int err = pthread_attr_init(&attributes);
    if (err != 0)
        return err;
    // Each step runs only when the ones before it succeeded, and the first nonzero error is the
    // one returned.
    err = pthread_attr_setstacksize(&attributes, stackSize);
    if (err == 0)
        err = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    // The thread is detached, so its handle is never kept or joined.
    pthread_t thread;
    if (err == 0)
        err = pthread_create(&thread, &attributes, task, argument);
    pthread_attr_destroy(&attributes);
    return err;
}

}  // namespace sys
