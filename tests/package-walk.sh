#!/bin/bash
# A seeded random walk over the Debian package's life, inside a root that
# tests/package_root.h made (its stand-in systemctl, the real dpkg): each
# step is something a machine sees, and after every step the invariants
# are checked. A breach prints the seed, the steps so far and what broke,
# and exits 1; the same seed walks the same steps again.
#
#   package-walk.sh SEED STEPS systemd|sysv
#
# /tmp/old.deb, /tmp/new.deb (a higher version) and, where given,
# /tmp/rel.deb (the release users have) are the packages. Each step's
# output is in /tmp/walk.out.
set -u
seed=$1
steps=$2
init=$3
RANDOM=$seed
DPKG='dpkg --force-depends'
agent=/usr/sbin/xmService
hand=/opt/xmservice/xmService

# What the walk knows of the machine, beyond what it can see.
installed=none   # none, installed, removed, half (unpacked or not configured)
hand_there=no    # a hand install's definition is the administrator's
disabled=no      # the administrator disabled the package's registration
policy=no        # policy-rc.d answers 101 for this step
# The hand install's script sits where dpkg remembers the package's
# conffile, which the administrator deleted: dpkg keeps it deleted (the
# package leaves the hand install in its place), and its purge takes the
# file whatever it holds.
in_conffile=no
walked=

say() {
    echo "walk: $*"
}

breach() {
    say "seed $seed, init $init: after step $n ($what): $*"
    say "steps:$walked"
    say "its output:"
    sed 's/^/    /' /tmp/walk.out
    exit 1
}

# The agents that run, by executable (a child not yet past its exec is
# none of its own).
agents() {
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        case $exe in *xmService*) ;; *) continue ;; esac
        parent=$(awk '/^PPid:/ { print $2 }' "$p/status" 2>/dev/null)
        [ -n "$parent" ] || continue
        case $(readlink "/proc/$parent/exe" 2>/dev/null) in *xmService*) continue ;; esac
        echo "${p#/proc/} $exe"
    done
}

# The SysV script's start returns as the agent replaces its shell.
settle() {
    i=0
    pid=$(cat /run/xmService.pid 2>/dev/null)
    while [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = /bin/bash ] && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
}

runs() {
    if [ "$init" = systemd ]; then
        [ -e /run/stand-in-active ]
    else
        agents | grep -q " $1\$"
    fi
}

script_names() {
    sed -n "s/^cmd='\\(.*\\)'\$/\\1/p" /etc/init.d/xmService 2>/dev/null
}

enabled() {
    if [ "$init" = systemd ]; then
        [ -L /etc/systemd/system/multi-user.target.wants/xmService.service ]
    else
        [ -x /etc/init.d/xmService ] && ls /etc/rc2.d/S[0-9][0-9]xmService >/dev/null 2>&1
    fi
}

dpkg_status() {
    dpkg-query -W -f='${Status}' xmservice 2>/dev/null || echo "not-installed"
}

reboot() {
    for pid in $(agents | cut -d' ' -f1); do kill -9 "$pid"; done
    settle
    rm -f /run/xmService.pid /run/xmService.lock /run/stand-in-active
    if [ "$init" = systemd ]; then
        if [ "$(/usr/libexec/xm-real-systemctl --root=/ is-enabled xmService.service 2>/dev/null)" = enabled ]; then
            : >/run/stand-in-active
        fi
    else
        for link in /etc/rc2.d/S[0-9][0-9]xmService; do
            [ -x "$link" ] && "$link" start
        done
    fi
    return 0
}

refuse_defaults() {
    mkdir -p /usr/local/sbin
    printf '#!/bin/sh\ncase " $* " in *" defaults "*) echo "update-rc.d: refused" >&2; exit 1 ;; esac\nexec /usr/sbin/update-rc.d "$@"\n' \
        >/usr/local/sbin/update-rc.d
    chmod 755 /usr/local/sbin/update-rc.d
}

# One package command, as chosen.
package_step() {
    case $1 in
    install) $DPKG -i /tmp/old.deb </dev/null ;;
    upgrade) $DPKG -i /tmp/new.deb </dev/null ;;
    release) $DPKG -i /tmp/rel.deb </dev/null ;;
    remove) $DPKG -r xmservice ;;
    purge) $DPKG -P xmservice ;;
    unpack) $DPKG --unpack /tmp/old.deb </dev/null ;;
    esac
}

# The bystander: a process of someone else's whose PID a stale PID file
# may name. Nothing of the package may signal it.
sleep 100000 &
bystander=$!

# What each step may be, and when: into choice, in this shell, so that
# RANDOM's sequence is the seed's alone.
allowed() {
    case $1 in
    upgrade | remove | disable) [ "$installed" = installed ] ;;
    purge) [ "$installed" != none ] ;;
    release) [ -e /tmp/rel.deb ] && [ "$installed" != installed ] ;;
    hand-install)
        [ "$hand_there" = no ] || return 1
        if [ "$init" = sysv ]; then [ ! -e /etc/init.d/xmService ]; else [ ! -e /etc/systemd/system/xmService.service ]; fi
        ;;
    hand-uninstall) [ "$hand_there" = yes ] ;;
    delete-script) [ "$init" = sysv ] && [ -e /etc/init.d/xmService ] ;;
    stale-pid) [ -z "$(agents)" ] ;;
    esac
}

kinds=(install install upgrade upgrade remove purge release hand-install hand-uninstall delete-script disable kill-9
    stale-pid policy-101 configure-fails reboot unpack)

choose() {
    while :; do
        choice=${kinds[RANDOM % ${#kinds[@]}]}
        allowed "$choice" && return
    done
}

# The lines of the step's output that the package printed about where it
# ends, each checked against what is so afterwards.
check_lines() {
    while IFS= read -r line; do
        case $line in
        *"install Success: "*"; started" | *"install Success: "*"; restarted")
            [ "$policy" = yes ] && breach "said \"${line##*; }\" under policy-rc.d 101"
            runs "$agent" || breach "said \"${line##*; }\", but the package's agent does not run"
            ;;
        *"not restarted: "*"the earlier agent (process "*)
            pid=${line##*the earlier agent (process }
            pid=${pid%%)*}
            for one in $pid; do
                [ "$(readlink "/proc/$one/exe")" = "$agent (deleted)" ] || breach "said process $one runs the earlier agent"
            done
            ;;
        *"install Success: "*"not started"*)
            [ "$init" = systemd ] || ! runs "$agent" || breach "said \"not started\", but the package's agent runs"
            ;;
        esac
        case $line in
        *"it starts at the next boot"*) enabled || breach "said it starts at the next boot, but nothing would start it" ;;
        esac
        case $line in
        *"it is disabled"* | *"it is not enabled in runlevel"*) ! enabled || breach "said disabled, but it is enabled" ;;
        esac
        case $line in
        *"and started it again"* | *"which still runs"*)
            if [ "$init" = sysv ]; then runs "$hand" || breach "said the hand install runs, but it does not"; fi
            ;;
        esac
        case $line in
        *"uninstall Success: stopped"*)
            [ "$init" = systemd ] || ! runs "$agent" || breach "said stopped, but the package's agent runs"
            ;;
        esac
    done </tmp/walk.out
}

# What holds after every step.
check() {
    settle
    kill -0 "$bystander" 2>/dev/null || breach "another process (the bystander, $bystander) was signalled"
    count=$(agents | wc -l)
    [ "$count" -le 1 ] || breach "$count agents run: $(agents | xargs)"
    check_lines
    # A registered, enabled definition that nothing refused runs what it
    # names, if anything runs: once the package is set up (an unpacked
    # package runs its earlier binary until its configure), and where the
    # package's scripts were the last to act (a hand install's own start
    # is the agent's SysV script's).
    if [ "$init" = sysv ] && [ -n "$(agents)" ] && enabled && [ "$policy" = no ] && [ "$installed" != half ] &&
        [ "$what" != hand-install ]; then
        named=$(script_names)
        agents | grep -q " $named\$" || breach "the script names $named, but $(agents | cut -d' ' -f2-) runs"
    fi
    if [ "$status" = 0 ]; then
        case $what in
        install | upgrade | release)
            [ "$(dpkg_status)" = "install ok installed" ] || breach "dpkg says: $(dpkg_status)"
            [ ! -e /var/lib/xmservice/set-aside ] || breach "the set-aside stays after a good install"
            ;;
        remove) [ "$(dpkg_status)" = "deinstall ok config-files" ] || breach "dpkg says: $(dpkg_status)" ;;
        unpack) [ "$(dpkg_status)" = "install ok unpacked" ] || breach "dpkg says: $(dpkg_status)" ;;
        purge)
            case $(dpkg_status) in "not-installed" | "unknown ok not-installed" | "purge ok not-installed") ;;
            *) breach "dpkg says: $(dpkg_status)" ;;
            esac
            left=$(find /etc /var/lib /var/log /run \( -name '*xmService*' -o -name 'xmservice*' \) \
                ! -path /var/lib/dpkg/\* 2>/dev/null | sort | xargs)
            if [ "$in_conffile" = yes ]; then
                :
            elif [ "$hand_there" = yes ]; then
                if [ "$init" = sysv ]; then
                    [ "$(script_names)" = "$hand" ] || breach "the hand install's script is gone; left: $left"
                    ls /etc/rc2.d/S[0-9][0-9]xmService >/dev/null 2>&1 || breach "the hand install's links are gone"
                else
                    grep -q "^ExecStart=$hand\$" /etc/systemd/system/xmService.service 2>/dev/null ||
                        breach "the hand install's unit is gone"
                    enabled || breach "the hand install's unit is no longer enabled"
                fi
            else
                [ -z "$left" ] || breach "the purge left: $left"
            fi
            ;;
        esac
        case $what in
        install | upgrade | release | remove | purge)
            [ -z "$(dpkg --audit 2>&1)" ] || breach "dpkg --audit: $(dpkg --audit 2>&1 | xargs)"
            ;;
        esac
    fi
    # The administrator's disable is kept until a purge.
    if [ "$disabled" = yes ] && [ "$installed" = installed ] && [ "$status" = 0 ]; then
        ! enabled || breach "the administrator's disable is lost"
    fi
}

n=0
while [ "$n" -lt "$steps" ]; do
    n=$((n + 1))
    choose
    what=$choice
    mode=
    case $what in
    policy-101 | configure-fails)
        # For one package command.
        mode=$what
        what=install
        for _ in 1 2 3 4 5 6; do
            choose
            case $choice in install | upgrade | remove | purge | unpack | release)
                what=$choice
                break
                ;;
            esac
        done
        ;;
    esac
    walked="$walked ${mode:+$mode+}$what"
    policy=no
    if [ "$mode" = policy-101 ]; then
        printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
        chmod 755 /usr/sbin/policy-rc.d
        policy=yes
    fi
    [ "$mode" != configure-fails ] || refuse_defaults
    status=0
    case $what in
    install | upgrade | release | remove | purge | unpack) package_step "$what" >/tmp/walk.out 2>&1 || status=$? ;;
    hand-install) { $hand install && /etc/init.d/xmService start; } >/tmp/walk.out 2>&1 ;;
    hand-uninstall) $hand uninstall >/tmp/walk.out 2>&1 ;;
    delete-script)
        deleted=$(script_names)
        rm -f /etc/init.d/xmService
        : >/tmp/walk.out
        ;;
    disable)
        if [ "$init" = systemd ]; then systemctl disable xmService.service; else update-rc.d xmService disable; fi \
            >/tmp/walk.out 2>&1
        ;;
    kill-9) for pid in $(agents | cut -d' ' -f1); do kill -9 "$pid"; done; : >/tmp/walk.out ;;
    stale-pid) echo "$bystander" >/run/xmService.pid; : >/tmp/walk.out ;;
    reboot) reboot >/tmp/walk.out 2>&1 ;;
    esac
    # The model follows what was done.
    case $what in
    delete-script)
        if [ "$deleted" != "$agent" ]; then hand_there=no in_conffile=no; fi
        ;;
    hand-install)
        hand_there=yes
        if [ "$init" = sysv ] && [ "$installed" != none ]; then in_conffile=yes; fi
        ;;
    hand-uninstall) hand_there=no in_conffile=no ;;
    disable) disabled=yes ;;
    esac
    if [ "$status" = 0 ]; then
        case $what in
        install | upgrade | release | unpack)
            [ "$what" = unpack ] && installed=half || installed=installed
            [ "$in_conffile" = yes ] || hand_there=no
            ;;
        remove) installed=removed ;;
        purge) installed=none ;;
        esac
    elif [ "$mode" = configure-fails ]; then
        installed=half
    fi
    # The release's own faults are not this tree's: only what comes of the
    # upgrade from it is checked.
    if [ "$what" != release ]; then
        check
    fi
    case $what in
    purge) [ "$status" != 0 ] || disabled=no in_conffile=no ;;
    esac
    [ "$in_conffile" = no ] || [ "$hand_there" = yes ] || in_conffile=no
    rm -f /usr/sbin/policy-rc.d /usr/local/sbin/update-rc.d
    say "step $n: ${mode:+$mode+}$what: status $status"
    if [ "$what" = release ] && [ "$status" = 0 ]; then
        n=$((n + 1))
        what=upgrade
        walked="$walked $what"
        status=0
        mode=
        policy=no
        package_step upgrade >/tmp/walk.out 2>&1 || status=$?
        check
        say "step $n: $what: status $status"
    fi
done
kill "$bystander"
say "seed $seed, init $init: $n steps, no breach"
