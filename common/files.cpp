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
    int fd = -1;
    if (sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY, 0, &fd) != 0)
        return;
    Descriptor owned(fd);
    alignas(struct dirent64) char buffer[8192];
    size_t got = 0;
    while (sys::getdents64(fd, buffer, sizeof buffer, &got) == 0 && got > 0) {
        for (size_t at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                continue;
            pid_t owner = temporaryOwner(entry->d_name, base);
            if (owner != 0 && sys::kill(owner, 0) == ESRCH)
                sys::unlink((folder + "/" + entry->d_name).c_str());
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
    int fd = -1;
    int err = sys::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL, created, &fd);
    if (err == EEXIST) {
        // Left by an earlier process of the same number that died midway.
        sys::unlink(temporary->c_str());
        err = sys::open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL, created, &fd);
    }
    if (err != 0)
        return Result::failure(failure("open", path, err));
    Descriptor owned(fd);
    const char *operation = "write";
    err = sys::write(fd, content.data(), content.size());
    if (err == 0 && exactMode >= 0) {
        operation = "chmod";
        err = sys::fchmod(fd, notWritableByOthers(static_cast<unsigned>(exactMode)));
    }
    if (err == 0) {
        operation = "sync";
        err = sys::fsync(fd);
    }
    owned.reset();
    if (err != 0) {
        sys::unlink(temporary->c_str());
        return Result::failure(failure(operation, path, err));
    }
    return Result::success();
}

void syncDirectory(const std::string &path)
{
    int fd = -1;
    if (sys::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY, 0, &fd) != 0)
        return;
    Descriptor owned(fd);
    sys::fsync(fd);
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
    if (err != ENOSYS && err != EINVAL && err != EPERM) {
        sys::unlink(temporary.c_str());
        return err;
    }
    err = sys::link(temporary.c_str(), path.c_str());
    sys::unlink(temporary.c_str());
    if (err != 0)
        return err;
    int fd = -1;
    err = sys::open(path.c_str(), O_WRONLY | O_NOFOLLOW, 0, &fd);
    Descriptor reopened(fd);
    return err;
}

}  // namespace

Result removeFile(const std::string &path)
{
    int err = sys::unlink(path.c_str());
    if (err != 0)
        return Result::failure(failure("remove", path, err));
    return Result::success();
}

Result readFile(const std::string &path, size_t limit, std::string *content)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    int fd = -1;
    int err = sys::open(path.c_str(), O_RDONLY | O_NONBLOCK, 0, &fd);
    if (err != 0)
        return Result::failure(failure("open", path, err));
    Descriptor owned(fd);
    struct stat status = {};
    err = sys::fstat(fd, &status);
    if (err != 0 || !S_ISREG(status.st_mode))
        return Result::failure(err != 0 ? failure("stat", path, err) : "read " + path + ": not a regular file");
    const std::string tooLarge = "read " + path + ": larger than " + std::to_string(limit) + " bytes";
    if (static_cast<unsigned long long>(status.st_size) > limit)
        return Result::failure(tooLarge);
    content->clear();
    char buffer[4096];
    // The size said nothing of files such as those of /proc, or of one
    // that grows: the read itself stops one byte past the limit.
    while (content->size() <= limit) {
        size_t got = 0;
        err = sys::read(fd, buffer, std::min(sizeof buffer, limit + 1 - content->size()), &got);
        if (err != 0 || got == 0)
            break;
        content->append(buffer, got);
    }
    if (err != 0)
        return Result::failure(failure("read", path, err));
    if (content->size() > limit)
        return Result::failure(tooLarge);
    return Result::success();
}

Result replaceFile(const std::string &path, const std::string &content, unsigned mode)
{
    std::string temporary;
    Result written = writeTemporary(path, content, mode, -1, &temporary);
    if (!written.ok())
        return written;
    int err = sys::rename(temporary.c_str(), path.c_str());
    if (err != 0) {
        sys::unlink(temporary.c_str());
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

int lockFile(const std::string &path)
{
    // Without O_NONBLOCK, opening a FIFO there would wait for a writer.
    int fd = -1;
    if (sys::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0600, &fd) != 0)
        return -1;
    Descriptor owned(fd);
    if (sys::flock(fd, LOCK_EX) != 0)
        return -1;
    return owned.release();
}

void unlock(int lock)
{
    Descriptor released(lock);
}
