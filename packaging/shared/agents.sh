# The processes that run the package's agent, found by their executable
# (still there, or removed while it runs), on one line. Only those whose
# root is ours: from a chroot with its own /proc (an image being built, or
# dpkg --root and rpm --root) the machine's own agent reads the same path,
# and is none of this package's.
agent_pids() {
    agent=/usr/sbin/xmService
    found=
    for exe in /proc/[0-9]*/exe; do
        pid=${exe#/proc/}
        pid=${pid%/exe}
        case $(readlink "$exe" 2>/dev/null) in
        "$agent" | "$agent (deleted)")
            # shellcheck disable=SC3013 # dash, bash and busybox sh have -ef
            if [ "/proc/$pid/root" -ef / ]; then
                found="$found${found:+ }$pid"
            fi
            ;;
        esac
    done
    [ -z "$found" ] || echo "$found"
}

# Of those, the ones that run an executable removed since they started (the
# binary before an upgrade or a reinstall, which dpkg and rpm replace with a
# new file). Only the Debian postinst asks.
# shellcheck disable=SC2317 # the RPM's scriptlets carry it unused
earlier_agent_pids() {
    earlier=
    for pid in $(agent_pids); do
        if [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "/usr/sbin/xmService (deleted)" ]; then
            earlier="$earlier${earlier:+ }$pid"
        fi
    done
    [ -z "$earlier" ] || echo "$earlier"
}

# What no init system could stop (its definition deleted by the
# administrator, say) is ended by its process number, as the init script
# would: SIGTERM, then up to 10 seconds.
stop_agents() {
    pids=$(agent_pids)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    i=0
    while [ -n "$(agent_pids)" ] && [ "$i" -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    left=$(agent_pids)
    if [ -n "$left" ]; then
        echo "xmservice: could not stop the agent (process $left); it still runs" >&2
        return 0
    fi
    rm -f /run/xmService.pid
    echo "xmservice: stopped the agent (process $pids), which no init system stopped"
}
