#!/bin/sh
# The agent throws the script's output away: log to the system log instead
# (journalctl -t provisioning on systemd; /var/log/syslog where a syslog
# daemon runs). Without either, logger fails and the script goes on.
say() { logger -t provisioning -- "$*" || true; }
say "start"
/usr/sbin/xmService set_name web-1
say "host name for the next boot: $(cat /etc/hostname)"
say "done; letting go of the disc"
/usr/sbin/xmService umount
