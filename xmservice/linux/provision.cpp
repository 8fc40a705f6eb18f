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
    runShell("cp /mnt/cdrom/vantrel-init.sh /root/vantrel-init.sh && sh /root/vantrel-init.sh");
}
