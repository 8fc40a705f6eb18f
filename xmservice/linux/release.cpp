#include "xmservice/linux/release.h"

#include "common/shell.h"

void releaseDisc()
{
    // Lazy, so that a script still holding a file on the disc cannot keep it.
    runShell("umount -l /mnt/cdrom");
    runShell("eject");
}
