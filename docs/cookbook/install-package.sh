#!/bin/sh
# Installs the Debian packages that the disc carries beside this script
# (tools/mkdisc -o disc.iso install-package.sh my-tool_1.0_all.deb), with
# no network. Their dependencies must be in the image already, or on the
# disc too.
set -e
dpkg -i /mnt/cdrom/*.deb
/usr/sbin/xmService umount
