# Does an agent of the package run now? The SysV script writes its PID
# file as it starts the agent, a moment before the agent replaces the shell.
agent_runs() {
    if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
        systemctl --quiet is-active xmService.service
        return
    fi
    pid=$(cat /run/xmService.pid 2>/dev/null || true)
    i=0
    while [ -n "$pid" ] && [ -e "/proc/$pid" ] && [ -z "$(agent_pids)" ] && [ "$i" -lt 50 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    [ -n "$(agent_pids)" ]
}
