#pragma once

// The agent's calls into the kernel, one thin wrapper each, named after
// the call. Every wrapper retries on EINTR where that is safe, opens
// descriptors close-on-exec, and reports a failure as a positive errno
// value (0 is success). The ones marked "fork-safe" make no allocation and
// take no lock, so a child may call them before its exec.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

class Descriptor;

namespace sys {

// The text of an errno value.
std::string reason(int err);

// *fd holds the new descriptor, closing the one it held.
int open(const char *path, int flags, mode_t mode, Descriptor *fd);
void close(int fd);  // fork-safe
// Reads at most size bytes; *got is 0 at end of file.
int read(int fd, void *buffer, size_t size, size_t *got);
// Writes all of data, however many calls that takes; fork-safe.
int write(int fd, const void *data, size_t size);
int fsync(int fd);
// Flushes the whole file system that holds the open file.
int syncfs(int fd);
int fchmod(int fd, mode_t mode);
int fstat(int fd, struct stat *status);
// LOCK_EX, LOCK_SH or LOCK_UN on the open file; waits for a lock,
// whatever interrupts.
int flock(int fd, int operation);
int ioctl(int fd, unsigned long request, long argument, int *answer);
// For the commands that take an int and answer one; fork-safe.
int fcntl(int fd, int command, int argument, int *answer);
int dup2(int from, int to);  // fork-safe
// Fails with ENOSYS before Linux 5.9; fork-safe.
int closeRange(unsigned first, unsigned last);
int getrlimit(int resource, rlim_t *soft);  // fork-safe

// Status of the path, symbolic links followed; *status may be null.
int stat(const char *path, struct stat *status);
// Status of the file system mounted where the path lies, symbolic links
// followed; f_flag holds the mount's ST_RDONLY, ST_NOSUID and ST_NODEV.
int statvfs(const char *path, struct statvfs *status);
int mkdir(const char *path, mode_t mode);
int unlink(const char *path);
int rename(const char *from, const char *to);
// The same with renameat2's flags (RENAME_NOREPLACE). Fails with ENOSYS
// before Linux 3.15, and with EINVAL where the file system cannot honour a
// flag.
int renameat2(const char *from, const char *to, unsigned flags);
int link(const char *from, const char *to);
int symlink(const char *target, const char *path);
int readlink(const char *path, std::string *target);
// Reads directory entries (struct linux_dirent64) into buffer; *got is 0
// once the directory has been read to its end.
int getdents64(int fd, void *buffer, size_t size, size_t *got);

pid_t getpid();
uid_t geteuid();
int pipe(int fds[2]);
int kill(pid_t pid, int signal);
int fork(pid_t *pid);
// Returns only on failure, with its errno; fork-safe.
int execve(const char *path, char *const argv[], char *const envp[]);
// Waits for pid, whatever interrupts; *status (where given) is the raw
// wait status. With options (WNOHANG) *waited is the child that was
// reaped, or 0 where none had ended yet.
int waitpid(pid_t pid, int *status, int options = 0, pid_t *waited = nullptr);
// Ends the process at once: no exit handler runs; fork-safe.
[[noreturn]] void exitGroup(int status);

// Sleeps whole seconds, as the C library's sleep takes them, but through
// nanosleep and on to the end whatever interrupts.
void sleep(unsigned seconds);
// The same in milliseconds.
void sleepMilliseconds(unsigned milliseconds);

// SIG_DFL or SIG_IGN for any signal, past the C library, which refuses
// the ones it reserves; fork-safe.
int rtSigaction(int signal, void (*handler)(int));
// The calling task's mask (SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK), past
// the C library; fork-safe.
int rtSigprocmask(int how, const sigset_t &set);
// Takes the first of the set's signals that is pending, or waits for one.
int sigwait(const sigset_t &set, int *signal);
// The same, waiting at most seconds: EAGAIN where none came in that time.
int sigtimedwait(const sigset_t &set, unsigned seconds, int *signal);

// Starts task(argument) on a new detached thread of the C library's
// (pthread_create, which clones the task) with a stack of stackSize bytes;
// the thread inherits the caller's signal mask.
int pthreadCreate(void *(*task)(void *), void *argument, size_t stackSize);

}  // namespace sys
