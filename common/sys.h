#pragma once

// The one place where the agent calls the kernel. Every wrapper retries on
// EINTR where that is safe, opens descriptors close-on-exec, and reports a
// failure as a positive errno value (0 is success).

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <string>

namespace sys {

std::string reason(int err);

int open(const char *path, int flags, mode_t mode, int *fd);
void close(int fd);
// Reads at most size bytes; *got is 0 at end of file.
int read(int fd, void *buffer, size_t size, size_t *got);
int writeAll(int fd, const void *data, size_t size);
int fsync(int fd);
int fchmod(int fd, mode_t mode);
// Type and permission bits of an open file.
int fstat(int fd, mode_t *mode);
int ioctl(int fd, unsigned long request, long argument, int *answer);

// Status of the path, symbolic links followed.
int stat(const char *path);
int mkdir(const char *path, mode_t mode);
int unlink(const char *path);
int rename(const char *from, const char *to);
int link(const char *from, const char *to);
int symlink(const char *target, const char *path);
int readlink(const char *path, std::string *target);

int pipe(int fds[2]);
int kill(pid_t pid, int signal);

struct SpawnFiles {
    int in;
    int out;
    int err;
};
// Starts argv[0] (searched on PATH when searchPath is set) with the given
// standard streams, default signal dispositions, an empty signal mask and
// no other descriptor. Fails with the exec's errno when it could not start.
int spawn(char *const argv[], bool searchPath, SpawnFiles files, pid_t *pid);
// Waits for pid, whatever interrupts; *status is the raw wait status.
int waitpid(pid_t pid, int *status);

void sleepSeconds(unsigned seconds);

// Puts the null device (or, failing that, a read-only "/") on each of the
// standard streams that is closed.
void coverStandardStreams();
// Sets the disposition of a signal that the C library does not reserve.
int setSignalHandler(int signal, void (*handler)(int));
// Ends the process at once: no exit handler runs.
[[noreturn]] void exitNow(int status);

// Starts task(argument) on a detached thread of its own that has the given
// signals blocked from its first instruction.
int startTask(void *(*task)(void *), void *argument, const sigset_t &blocked);

int blockSignals(const sigset_t &set);
int waitSignal(const sigset_t &set, int *signal);

}  // namespace sys
