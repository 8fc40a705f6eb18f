#!/bin/sh
# Gives the interface ens3 a fixed address, in the settings of whichever of
# Debian's network managers the image has: ifupdown (the Debian
# installer's default: /etc/network/interfaces, which reads
# interfaces.d; the name server is used where resolvconf is installed),
# or else systemd-networkd's folder (a cloud image's; used where networkd
# runs). An image with neither, such as tools/mkimage's, which has no
# network, gets nothing, and the system log says so. It takes effect when
# the network comes up at the next boot (ifup ens3, or networkctl reload,
# applies it now).
set -e
if [ -f /etc/network/interfaces ]; then
    mkdir -p /etc/network/interfaces.d
    cat >/etc/network/interfaces.d/ens3 <<'SETTING'
auto ens3
iface ens3 inet static
    address 192.0.2.10/24
    gateway 192.0.2.1
    dns-nameservers 192.0.2.53
SETTING
elif [ -d /etc/systemd/network ]; then
    cat >/etc/systemd/network/10-ens3.network <<'SETTING'
[Match]
Name=ens3

[Network]
Address=192.0.2.10/24
Gateway=192.0.2.1
DNS=192.0.2.53
SETTING
else
    logger -t provisioning -- "no ifupdown or systemd-networkd settings here: no network setting written" || true
fi
/usr/sbin/xmService umount
