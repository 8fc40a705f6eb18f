#include "common/files.h"

#include "common/descriptor.h"
#include "common/sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>  // RENAME_NOREPLACE
#include <string_view>

bool checkFileIsExist(const std::string &path)
{
    return sys::stat(path.c_str(), nullptr) != ENOENT;
}

bool isKnownPresent(const std::string &path)
{
    return sys::stat(path.c_str(), nullptr) == 0;
}

namespace {

// Root runs, sources or mounts on what the agent makes: nobody else may
// write to it, even under a umask of 0.
mode_t notWritableByOthers(unsigned mode)
{
    return static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
}

}  // namespace

Result Mkdir(const std::string &path)
{
    int err = sys::mkdir(path.c_str(), notWritableByOthers(0777));
    if (err != 0)
        return Result::failure("mkdir " + path + ": " + sys::reason(err));
    return Result::success();
}

namespace {

std::string failure(const char *operation, const std::string &path, int err)
{
    return std::string(operation) + " " + path + ": " + sys::reason(err);
}

std::string directoryOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process number of a temporary named base.xm-PID, or 0 for any other name.
pid_t temporaryOwner(std::string_view name, std::string_view base)
{
    const std::string_view mark = ".xm-";
    if (name.size() <= base.size() + mark.size() || name.substr(0, base.size()) != base ||
        name.substr(base.size(), mark.size()) != mark)
        return 0;
    std::string_view digits = name.substr(base.size() + mark.size());
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || digits[0] == '0' || pid <= 0)
        return 0;
    return pid;
}

// Removes the temporaries that processes now gone left beside path, cut
// off between writing and renaming; a live writer's, and every other
// name, stay.
void removeStaleTemporaries(const std::string &path)
{
    const std::string folder = directoryOf(path);
    const std::string base = path.substr(path.rfind('/') + 1);
    Descriptor folderFd;
    // Unlisted, the temporaries stay for a later writer to sweep.
    if (sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0, &folderFd) != 0)
        return;
    alignas(struct dirent64) char buffer[8192];
    size_t got = 0;
    while (sys::getdents64(folderFd.get(), buffer, sizeof buffer, &got) == 0 && got > 0) {
        for (size_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                continue;
            pid_t owner = temporaryOwner(entry->d_name, base);
            // One that cannot be removed is no worse left than found.
            if (owner != 0 && sys::kill(owner, 0) == ESRCH)
                (void)sys::unlink((folder + "/" + entry->d_name).c_str());
        }
    }
}

// The new content, whole and flushed, under a name of this process's own
// beside path; the temporary is gone again when this fails.
Result writeTemporary(const std::string &path, const std::string &content, unsigned mode, int exactMode,
                      std::string *temporary)
{
    removeStaleTemporaries(path);
    *temporary = path + ".xm-" + std::to_string(sys::getpid());
    const mode_t created = notWritableByOthers(mode);
    Descriptor file;
    int err = sys::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL, created, &file);
    if (err == EEXIST) {
        // Left by an earlier process of the same number that died midway;
        // where it cannot go, the open below says why.
        (void)sys::unlink(temporary->c_str());
        err = sys::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL, created, &file);
    }
    if (err != 0)
        return Result::failure(failure("open", path, err));
    const char *operation = "write";
    err = sys::write(file.get(), content.data(), content.size());
    if (err == 0 && exactMode >= 0) {
        operation = "chmod";
        err = sys::fchmod(file.get(), notWritableByOthers(static_cast<unsigned>(exactMode)));
    }
    if (err == 0) {
        operation = "sync";
        err = sys::fsync(file.get());
    }
    file.reset();
    if (err != 0) {
        // The failure reported is the write's; a temporary that stays is
        // swept by the next writer.
        (void)sys::unlink(temporary->c_str());
        return Result::failure(failure(operation, path, err));
    }
    return Result::success();
}

// The rename made durable. Once the file is in place, a folder that cannot
// be flushed changes nothing the caller can act on: the new content is
// there for every reader, and the next flush of the file system keeps it.
void syncDirectory(const std::string &path)
{
    Descriptor folder;
    if (sys::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY, 0, &folder) != 0)
        return;
    (void)sys::fsync(folder.get());
}

// Puts the complete temporary at path, unless something is there already,
// in a way that a program watching the folder (Upstart's init does, and
// loads nothing else) sees: a rename, which it sees as a file moved in.
// Where the kernel cannot rename without replacing (before Linux 3.15, some
// file systems, a container's call filter older than the call), a hard
// link puts it there, and opening it for writing and closing it again says
// it is complete, as a close after writing.
int placeWhole(const std::string &temporary, const std::string &path)
{
    int err = sys::renameat2(temporary.c_str(), path.c_str(), RENAME_NOREPLACE);
    if (err == 0)
        return 0;
    // The temporary goes whatever happens; one that cannot is swept by the
    // next writer, and the failure to report is the placing's.
    if (err != ENOSYS && err != EINVAL && err != EPERM) {
        (void)sys::unlink(temporary.c_str());
        return err;
    }
    err = sys::link(temporary.c_str(), path.c_str());
    (void)sys::unlink(temporary.c_str());
    if (err != 0)
        return err;
    Descriptor reopened;
    return sys::open(path.c_str(), O_WRONLY | O_NOFOLLOW, 0, &reopened);
}

}  // namespace

Result removeFile(const std::string &path)
{
    int err = sys::unlink(path.c_str());
    if (err != 0)
        return Result::failure(failure("remove", path, err));
    return Result::success();
}

ResultOf<std::string> readFile(const std::string &path, size_t limit)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    Descriptor file;
    int err = sys::open(path.c_str(), O_RDONLY | O_NONBLOCK, 0, &file);
    if (err != 0)
        return Result::failure(failure("open", path, err));
    struct stat status = {};
    err = sys::fstat(file.get(), &status);
    if (err != 0 || !S_ISREG(status.st_mode))
        return Result::failure(err != 0 ? failure("stat", path, err) : "read " + path + ": not a regular file");
    const std::string tooLarge = "read " + path + ": larger than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(status.st_size) > limit)
        return Result::failure(tooLarge);
    std::string content;
    char buffer[4096];
    // The size said nothing of files such as those of /proc, or of one
    // that grows: the read itself stops one byte past the limit.
    while (content.size() <= limit) {
        size_t got = 0;
        err = sys::read(file.get(), buffer, std::min(sizeof buffer, limit + 1 - content.size()), &got);
        if (err != 0 || got == 0)
            break;
        content.append(buffer, got);
    }
    if (err != 0)
        return Result::failure(failure("read", path, err));
    if (content.size() > limit)
        return Result::failure(tooLarge);
    return content;
}

Result replaceFile(const std::string &path, const std::string &content, unsigned mode)
{
    std::string temporary;
    Result written = writeTemporary(path, content, mode, -1, &temporary);
    if (!written.ok())
        return written;
    int err = sys::rename(temporary.c_str(), path.c_str());
    if (err != 0) {
        // As in writeTemporary: the rename's failure is the one to report.
        (void)sys::unlink(temporary.c_str());
        return Result::failure(failure("rename", path, err));
    }
    syncDirectory(path);
    return Result::success();
}

Result createFileWhole(const std::string &path, const std::string &content, unsigned mode, int exactMode)
{
    std::string temporary;
    Result written = writeTemporary(path, content, mode, exactMode, &temporary);
    if (!written.ok())
        return written;
    int err = placeWhole(temporary, path);
    if (err == EEXIST)
        return Result::exists(failure("open", path, err));
    if (err != 0)
        return Result::failure(failure("open", path, err));
    syncDirectory(path);
    return Result::success();
}

namespace {

bool sameFile(const struct stat &one, const struct stat &other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Only this user can open it: nobody else can take the lock and hold it.
bool isOwnAlone(const struct stat &status)
{
    return status.st_uid == sys::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

ResultOf<FileLock> lockFile(const std::string &path)
{
    // A file that another user could open (left open to all, or theirs)
    // may be held open by them, and locked: it is removed and another made
    // in its place. A few tries: each can only lose to another locker of
    // the same path, which then holds the lock that this one waits for.
    for (int attempt = 0; attempt < 4; attempt++) {
        // Without O_NONBLOCK, opening a FIFO there would wait for a writer.
        Descriptor file;
        int err = sys::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600, &file);
        if (err != 0)
            return Result::failure(failure("open", path, err));
        struct stat opened = {};
        struct stat named = {};
        err = sys::fstat(file.get(), &opened);
        if (err != 0)
            return Result::failure(failure("stat", path, err));
        if (!S_ISREG(opened.st_mode))
            return Result::failure("lock " + path + ": not a regular file");
        if (!isOwnAlone(opened)) {
            // Removed only while the name still stands for what was looked
            // at: another locker may have made its own there since.
            if (sys::stat(path.c_str(), &named) == 0 && sameFile(named, opened))
                (void)sys::unlink(path.c_str());
            continue;
        }
        err = sys::flock(file.get(), LOCK_EX);
        if (err != 0)
            return Result::failure(failure("lock", path, err));
        // Removed and made anew by another while this one waited: the lock
        // is on a file that no longer stands at path.
        if (sys::stat(path.c_str(), &named) == 0 && sameFile(named, opened))
            return FileLock(std::move(file));
    }
    return Result::failure("lock " + path + ": replaced while it was being locked");
}
