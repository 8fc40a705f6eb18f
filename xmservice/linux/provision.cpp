#include "xmservice/linux/provision.h"

#include "xmservice/linux/disc.h"

#include "common/files.h"
#include "common/shell.h"
#include "common/sys.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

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

// What the disc's mount must be before anything on it is read: the disc is
// not trusted past its script, whose helpers on the disc may still run.
constexpr unsigned long kSafeMountFlags = ST_RDONLY | ST_NOSUID | ST_NODEV;

bool isSafeMount(const char *path)
{
    struct statvfs status = {};
    return sys::statvfs(path, &status) == 0 && (status.f_flag & kSafeMountFlags) == kSafeMountFlags;
}

// A mount that this agent did not make (an administrator's with the
// defaults, or an earlier release's, writable with set-user-ID files and
// devices in force) is made safe before it is used; one that cannot be
// made safe is not used at all. Whether the remount worked is told by the
// flags it leaves, not by its exit status.
bool makeDiscMountSafe()
{
    if (isSafeMount("/mnt/cdrom"))
        return true;
    runShell("mount -o remount,ro,nosuid,nodev /mnt/cdrom");
    return isSafeMount("/mnt/cdrom");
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

CycleFound provisionOnce()
{
    ensureDirectory("/mnt");
    ensureDirectory("/mnt/cdrom");
    CdromLook look = lookAtCdrom();
    CycleFound found = {look.provisioning, look.sight};
    if (!found.disc)
        return found;
    // Fails while the disc is still mounted from an earlier cycle, or by
    // someone else: the mount's flags are checked below either way.
    runShell("mount -o ro,nosuid,nodev /dev/cdrom /mnt/cdrom");
    if (!isMountPoint("/mnt/cdrom") || !makeDiscMountSafe() || !checkFileIsExist("/mnt/cdrom/vantrel-init.sh"))
        return found;
    if (copyScript("/mnt/cdrom/vantrel-init.sh", "/root/vantrel-init.sh"))
        runShell("sh /root/vantrel-init.sh");
    return found;
}
