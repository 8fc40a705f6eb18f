#!/bin/sh
# Lets go of the disc even when a step fails, so that a failed script is
# not run again every 5 seconds; the failure goes to the system log. Leave
# the trap out if a failed step should be tried again.
set -e
finish() {
    status=$?
    if [ "$status" != 0 ]; then logger -t provisioning -- "failed with status $status" || true; fi
    /usr/sbin/xmService umount
}
trap finish EXIT
install -D -m 0644 /mnt/cdrom/app.conf /etc/myapp/app.conf
echo "configured $(date)" >>/var/log/provisioning.log
