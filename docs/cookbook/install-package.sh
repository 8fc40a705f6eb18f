#!/bin/sh
# Installs the Debian packages that the disc carries beside this script
# (tools/mkdisc -o disc.iso install-package.sh my-tool_1.0_all.deb), with
# no network. Their dependencies must be in the image already, or on the
# disc too. As the first habit asks, a trap lets go of the disc however the
# script ends: a package that fails to install is logged, not tried again
# every 5 seconds.
set -e
finish() {
    status=$?
    if [ "$status" != 0 ]; then logger -t provisioning -- "installing the disc's packages failed with status $status" || true; fi
    /usr/sbin/xmService umount
}
trap finish EXIT
dpkg -i /mnt/cdrom/*.deb
