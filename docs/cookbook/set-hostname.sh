#!/bin/sh
# Names the guest web-1. set_name writes /etc/hostname (and, where it
# exists, /etc/sysconfig/network); the name takes effect at the next boot.
/usr/sbin/xmService set_name web-1
/usr/sbin/xmService umount
