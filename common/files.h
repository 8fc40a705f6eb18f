#pragma once

#include "common/descriptor.h"
#include "common/result.h"

#include <cstddef>
#include <utility>
#include <string>

// False only when the path (links followed) does not exist; any other
// failure to look counts as presence.
bool checkFileIsExist(const std::string &path);

// True only when the path's status (links followed) can be read: what
// cannot be looked at (EACCES, ELOOP, ...) counts as absent. The opposite
// lean of checkFileIsExist, which counts it as present; a caller picks the
// one whose mistake is harmless where it asks.
bool isKnownPresent(const std::string &path);

// Every file and directory below is made without write permission for
// group and others, whatever mode is asked for and whatever the umask.

// Creates this one directory, mode 0777 less the umask.
Result Mkdir(const std::string &path);

// Removes one file; errors as "remove PATH: reason".
Result removeFile(const std::string &path);

// Reads a whole regular file (links followed) of at most limit bytes: its content;
// errors as "open PATH: reason" or "read PATH: reason". Anything else, such
// as a FIFO or a device, is refused as "read PATH: not a regular file"
// before any read, and a longer file as "read PATH: larger than LIMIT
// bytes", holding no more than limit + 1 of its bytes.
ResultOf<std::string> readFile(const std::string &path, size_t limit);

// Writes content to a new file beside path (mode less the umask), flushes
// it, and renames it over path: readers see the old file or the new one,
// never a part. On failure path is as it was and no temporary is left.
Result replaceFile(const std::string &path, const std::string &content, unsigned mode);

// The same, but puts the file in place only where nothing is at path yet;
// that failure is of the kind Exists. An exactMode of 0 or
// more is set on the file, umask aside, before it appears. It appears as
// a watcher of the folder (inotify) sees a complete file arrive: moved in,
// or else closed after writing.
Result createFileWhole(const std::string &path, const std::string &content, unsigned mode, int exactMode);

// An exclusive advisory lock (flock), held until its owner goes: closing
// the file lets go of it.
class FileLock {
public:
    FileLock() = default;
    explicit FileLock(Descriptor file) : file_(std::move(file)) {}

private:
    Descriptor file_;
};

// The lock on the file at path, a file of this user's alone (mode 0600,
// whatever the umask): made where missing, and made anew where another
// user could open what is there. Anything else at path (a FIFO, a link)
// fails.
ResultOf<FileLock> lockFile(const std::string &path);
