#!/bin/sh
# Puts the disc's other files in place. While this script runs, the disc is
# mounted read-only at /mnt/cdrom, its files under their own names; the
# script itself runs from its copy, /root/vantrel-init.sh. Once it lets go
# of the disc, /mnt/cdrom is empty: copy what you need first.
set -e
install -m 0644 /mnt/cdrom/motd /etc/motd
install -D -m 0644 /mnt/cdrom/app.conf /etc/myapp/app.conf
/usr/sbin/xmService umount
