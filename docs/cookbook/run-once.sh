#!/bin/sh
# Safe to run twice: the work is done once, however often the script runs
# (the disc put in again, a run by hand while the agent runs it). The lock
# keeps two runs from working at once; the marker says the work is done.
mkdir -p /run/lock
exec 9>/run/lock/provisioning.lock
# Another run is at work, and lets go of the disc when it is done.
flock -n 9 || exit 0
marker=/var/lib/provisioning/done
if [ ! -e "$marker" ]; then
    # The work: each step must be safe to run again if the one before it
    # stopped half-way.
    echo "provisioned $(date)" >>/var/log/provisioning.log
    mkdir -p "${marker%/*}"
    : >"$marker"
fi
/usr/sbin/xmService umount
