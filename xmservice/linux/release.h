#pragma once

// Lets go of the provisioning disc: a lazy unmount of "/mnt/cdrom", then
// an eject of the default drive. Neither outcome is looked at.
void releaseDisc();
