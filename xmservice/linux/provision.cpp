#include "xmservice/linux/provision.h"

#include "xmservice/linux/disc.h"

#include "common/files.h"
#include "common/shell.h"

namespace {

void ensureDirectory(const char *path)
{
    if (!checkFileIsExist(path))
        Mkdir(path);
}

}  // namespace

void provisionOnce()
{
    ensureDirectory("/mnt");
    ensureDirectory("/mnt/cdrom");
    if (!ReadCdromString())
        return;
    // Fails while the disc is still mounted from an earlier cycle; harmless.
    runShell("mount /dev/cdrom /mnt/cdrom");
    if (!checkFileIsExist("/mnt/cdrom/vantrel-init.sh"))
        return;
    // cp would write into the old copy: through it, were it a link, or
    // under a shell still reading it from an earlier cycle. Removed, the
    // copy is a new file.
    if (checkFileIsExist("/root/vantrel-init.sh"))
        removeFile("/root/vantrel-init.sh");
    // cp gives the copy the disc's mode less the umask: in a subshell of
    // its own, it alone also masks group and others' write, so nobody else
    // may write to what root runs while the script keeps the agent's umask.
    runShell("(umask go-w && cp /mnt/cdrom/vantrel-init.sh /root/vantrel-init.sh) && sh /root/vantrel-init.sh");
}
