#include "xmservice/linux/provision.h"

#include "xmservice/linux/disc.h"

#include "common/files.h"
#include "common/shell.h"
#include "common/sys.h"

#include <sys/stat.h>

#include <string>

namespace {

void ensureDirectory(const char *path)
{
    // A folder that cannot be made fails the mount that needs it, which is
    // where a cycle gives up.
    if (!checkFileIsExist(path))
        (void)Mkdir(path);
}

// Something is mounted on the folder: it lies on another file system than
// its parent, or is its parent's own root. A folder that a local user owns
// or filled while nothing was mounted there is neither.
bool isMountPoint(const std::string &path)
{
    struct stat folder = {};
    struct stat parent = {};
    if (sys::stat(path.c_str(), &folder) != 0 || sys::stat((path + "/..").c_str(), &parent) != 0)
        return false;
    return folder.st_dev != parent.st_dev || folder.st_ino == parent.st_ino;
}

// The disc's script, whole and flushed, put in place of the local copy by
// a rename: a run, this agent's or another's beside it, reads one complete
// copy, never one still being written. Its mode is the disc's, less the
// set-user-ID, set-group-ID and sticky bits, the umask, and write for group
// and others (replaceFile), so nobody else may write to what root runs.
bool copyScript(const std::string &from, const std::string &to)
{
    struct stat status = {};
    if (sys::stat(from.c_str(), &status) != 0)
        return false;
    ResultOf<std::string> content = readFile(from, kDiscSizeLimit);
    if (!content.ok())
        return false;
    return replaceFile(to, content.value(), status.st_mode & 0777).ok();
}

}  // namespace

void provisionOnce()
{
    ensureDirectory("/mnt");
    ensureDirectory("/mnt/cdrom");
    if (!ReadCdromString())
        return;
    // Read-only, without set-user-ID files or device nodes: the disc is not
    // trusted past its script, whose helpers on the disc may still run.
    // Fails while the disc is still mounted from an earlier cycle; harmless.
    runShell("mount -o ro,nosuid,nodev /dev/cdrom /mnt/cdrom");
    if (!isMountPoint("/mnt/cdrom") || !checkFileIsExist("/mnt/cdrom/vantrel-init.sh"))
        return;
    if (copyScript("/mnt/cdrom/vantrel-init.sh", "/root/vantrel-init.sh"))
        runShell("sh /root/vantrel-init.sh");
}
