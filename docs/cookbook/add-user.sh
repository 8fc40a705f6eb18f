#!/bin/sh
# Adds the user deploy, who logs in with the SSH key in the disc's file
# authorized_keys (tools/mkdisc -o disc.iso add-user.sh authorized_keys).
set -e
user=deploy
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
group=$(id -gn "$user")
install -d -m 0700 -o "$user" -g "$group" "$home/.ssh"
install -m 0600 -o "$user" -g "$group" /mnt/cdrom/authorized_keys "$home/.ssh/authorized_keys"
/usr/sbin/xmService umount
