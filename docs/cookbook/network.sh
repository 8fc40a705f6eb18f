#!/bin/sh
# Gives the interface ens3 a fixed address with ifupdown (the Debian
# installer's default, whose /etc/network/interfaces reads interfaces.d).
# It takes effect when the network comes up at the next boot; to apply it
# now, add: ifup ens3
set -e
mkdir -p /etc/network/interfaces.d
cat >/etc/network/interfaces.d/ens3 <<'SETTING'
auto ens3
iface ens3 inet static
    address 192.0.2.10/24
    gateway 192.0.2.1
    dns-nameservers 192.0.2.53
SETTING
/usr/sbin/xmService umount
