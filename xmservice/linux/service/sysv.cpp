/*
 * Installs, removes, starts and stops a service under SysV init. Install writes a generated shell
 * script to /etc/init.d, links it into each run level's rc folder with a start or kill prefix, and
 * registers it with insserv where that tool is found. Uninstall unregisters it, removes the
 * script, then removes the links that still point at it. The script is the header text built by
 * sysvScript followed by a fixed body that keeps a PID file, serialises actions with flock and
 * checks /proc before signalling. Start and stop go through the "service" command, so they need
 * the script installed first.
 */
#include "xmservice/linux/service/sysv.h"

#include "xmservice/linux/service/initsystem.h"

#include "common/files.h"
#include "common/sys.h"

namespace {

// One rc link: the run level's digit names the folder /etc/rcN.d, and the prefix, S for start or K
// for kill followed by an order number, comes before the service name in the link's file name.
struct RunLevelLink {
    char level;
    const char *prefix;
};

// Run levels 2 to 5 start the service at order 50; 0, 1 and 6 stop it at order 02, matching the
// script header's Default-Start and Default-Stop lines.
constexpr RunLevelLink kLinks[] = {
    {'2', "S50"}, {'3', "S50"}, {'4', "S50"}, {'5', "S50"}, {'0', "K02"}, {'1', "K02"}, {'6', "K02"},
};

std::string scriptPath(const ServiceConfig &config)
{
    return std::string("/etc/init.d/") + config.name;
}

std::string linkPath(const ServiceConfig &config, const RunLevelLink &link)
{
    // For level '3' and a service named foo this gives /etc/rc3.d/S50foo; the level is appended as
    // a single character.
    return std::string("/etc/rc") + link.level + ".d/" + link.prefix + config.name;
}

// Where the boot is ordered by insserv, only what it has recorded starts.
const char *insserv()
{
    // The first path that isKnownPresent reports wins; null means there is no insserv, and the rc
    // links alone order the boot.
    for (const char *path : {"/sbin/insserv", "/usr/sbin/insserv"}) {
        if (isKnownPresent(path))
            return path;
    }
    return nullptr;
}

void makeLinks(const ServiceConfig &config)
{
    // A link that cannot be made (its run level's folder missing, another's
    // file in its place) leaves that run level as the machine has it: the
    // script is installed either way, and insserv, where there is one,
    // orders the boot itself.
    for (const RunLevelLink &link : kLinks)
        (void)sys::symlink(scriptPath(config).c_str(), linkPath(config, link).c_str());
}

// Only the links that "install" made: anything else there is someone else's.
void removeLinks(const ServiceConfig &config)
{
    for (const RunLevelLink &link : kLinks) {
        std::string path = linkPath(config, link);
        std::string target;
        // One that stays points at the removed script: a boot skips it.
        if (sys::readlink(path.c_str(), &target) == 0 && target == scriptPath(config))
            (void)removeFile(path);
    }
}

// The path prepareInstall hands back is the executable the script runs. A failure to prepare or
// write stops the install before any link is made; failed links are ignored, and only insserv's
// outcome, where it runs, becomes the result.
Result install(const ServiceConfig &config)
{
    std::string script = scriptPath(config);
    ResultOf<std::string> prepared = prepareInstall(script);
    if (!prepared.ok())
        return prepared;
    // Mode 0755, since init runs the script directly rather than through a shell.
    Result written = installDefinition(script, sysvScript(config, prepared.value()), 0755);
    if (!written.ok())
        return written;
    makeLinks(config);
    const char *tool = insserv();
    if (tool == nullptr)
        return Result::success();
    // insserv takes the script's name as it stands in /etc/init.d.
    return runInitCommand({tool, config.name});
}

Result uninstall(const ServiceConfig &config)
{
    // Stays a success where no insserv is found, so only the removal's outcome counts.
    Result unregistered = Result::success();
    if (const char *tool = insserv())
        unregistered = runInitCommand({tool, "-r", config.name});
    Result removed = removeFile(scriptPath(config));
    // Every step runs even after an earlier failure, so as much as can be removed is removed.
    removeLinks(config);
    // Where both fail, insserv's failure is the one reported.
    return unregistered.ok() ? removed : unregistered;
}

Result start(const ServiceConfig &config)
{
    return runInitCommand({"service", config.name, "start"});
}

Result stop(const ServiceConfig &config)
{
    return runInitCommand({"service", config.name, "stop"});
}

// The body runs cmd, set just above it by sysvScript, as the agent. It names its PID file, logs
// and lock after the script's resolved file name, so run through /etc/rc3.d/S50foo it still uses
// /var/run/foo.pid. Start records $! as the agent's number, and stop and status trust that number
// only once runs_agent has matched it against /proc.
constexpr const char *kScriptBody = R"SCRIPT(
name=$(basename "$(readlink -f "$0")")
pid_file="/var/run/$name.pid"
stdout_log="/var/log/$name.log"
stderr_log="/var/log/$name.err"
lock_file="/var/run/$name.lock"

[ -e "/etc/sysconfig/$name" ] && . "/etc/sysconfig/$name"

get_pid() {
    cat "$pid_file" 2> /dev/null
}

# Process $1 is the agent: it runs the agent's executable (which the kernel
# reads "$cmd (deleted)" once an upgrade has replaced the file under it),
# and sees the same root as this script. A number that a crash left in the
# PID file may by now name any other process. Under qemu-user (an agent
# built for another processor) the link names the emulator, and the
# program it runs is its first argument.
runs_agent() {
    case $1 in
        '' | *[!0-9]*) return 1 ;;
    esac
    exe=$(readlink "/proc/$1/exe" 2> /dev/null) || return 1
    case $exe in
        "$cmd" | "$cmd (deleted)") ;;
        */qemu-*) [ "$(tr '\0' '\n' < "/proc/$1/cmdline" 2> /dev/null | sed -n 2p)" = "$cmd" ] || return 1 ;;
        *) return 1 ;;
    esac
    # shellcheck disable=SC3013 # dash, bash and busybox sh have -ef
    [ "/proc/$1/root" -ef / ]
}

is_running() {
    runs_agent "$(get_pid)"
}

# Process $1 has not ended: a zombie, not yet waited for, has.
is_alive() {
    case $(sed 's/.*) //' "/proc/$1/stat" 2> /dev/null) in
        '' | Z* | X*) return 1 ;;
    esac
}

# One start or stop at a time: two starts at once (the boot's and a
# package's, say) would both find nothing running and start two agents.
# The lock is a file of root's alone, so that no other user can hold it
# and keep an action waiting; it ends with this shell, and the agent never
# holds it. Where it cannot be had (no flock, no /var/run), the action
# runs unserialised.
serialise() {
    command -v flock > /dev/null 2>&1 || return 0
    lock_umask=$(umask)
    umask 077
    { command exec 9>> "$lock_file"; } 2> /dev/null
    opened=$?
    umask "$lock_umask"
    [ "$opened" = 0 ] || return 0
    flock -w 60 9 || true
}

# The started process runs setsid, then bash, then the agent. Only once it
# runs the agent has it left its starter's process group, where the
# hang-up of the starter's terminal (sent as its session leader exits)
# would end it; where the agent cannot run, it ends instead. The start
# waits, a while at most, for one or the other.
await_agent() {
    i=0
    while [ "$i" -lt 50 ] && ! runs_agent "$1" && is_alive "$1"; do
        sleep 0.1 2> /dev/null || sleep 1
        i=$((i + 1))
    done
}

case "$1" in
    start)
        serialise
        if is_running; then
            echo "Already started"
        else
            echo "Starting $name"
            # The PID file and the logs are root's to write alone, whatever
            # the caller's umask: root's actions go by what the PID file
            # names. The agent itself keeps the caller's umask.
            caller_umask=$(umask)
            umask go-w
            chmod go-w "$stdout_log" "$stderr_log" 2> /dev/null
            # What a PID file here names is no agent: a crash left it.
            rm -f "$pid_file"
            # A session of its own, so that the hang-up of its starter's
            # terminal (dpkg's, under apt) reaches neither the agent nor
            # the disc's script. Without job control the started command
            # leads no process group, so setsid need not fork and $! is
            # the agent itself.
            set +m
            session=
            command -v setsid > /dev/null 2>&1 && session=setsid
            # Its starter's other descriptors stay with the starter: a
            # pipe held open here would keep a reader waiting for ever.
            # bash, which the agent needs anyway, can name every one.
            $session /bin/bash -c 'umask "$1"; for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ "$fd" -le 2 ] || exec {fd}>&-; done; exec "$0"' \
                "$cmd" "$caller_umask" >> "$stdout_log" 2>> "$stderr_log" 9>&- &
            echo $! > "$pid_file"
            umask "$caller_umask"
            await_agent $!
            if ! is_running; then
                echo "Unable to start, see $stdout_log and $stderr_log"
                exit 1
            fi
        fi
    ;;
    stop)
        serialise
        # Only the agent is signalled, never another process that has
        # since been given its number.
        pid=$(get_pid)
        if runs_agent "$pid"; then
            printf '%s' "Stopping $name.."
            kill "$pid"
            for i in 1 2 3 4 5 6 7 8 9 10; do
                if ! runs_agent "$pid"; then
                    break
                fi
                printf '.'
                sleep 1
            done
            echo

            if runs_agent "$pid"; then
                echo "Not stopped; may still be shutting down or shutdown may have failed"
                exit 1
            else
                echo "Stopped"
                rm -f "$pid_file"
            fi
        else
            echo "Not running"
        fi
    ;;
    # Nothing of the agent's can be reloaded: its settings are read as
    # it starts.
    restart | force-reload)
        "$0" stop
        if is_running; then
            echo "Unable to stop, will not attempt to start"
            exit 1
        fi
        "$0" start
    ;;
    # As LSB's init scripts answer: 0 running, 1 ended with its PID file
    # left (a crash), 3 stopped.
    status)
        if is_running; then
            echo "Running"
        elif [ -f "$pid_file" ]; then
            echo "Stopped"
            exit 1
        else
            echo "Stopped"
            exit 3
        fi
    ;;
    *)
        echo "Usage: $0 {start|stop|restart|force-reload|status}"
        exit 2
    ;;
esac
exit 0
)SCRIPT";

}  // namespace

std::string sysvScript(const ServiceConfig &config, std::string_view path)
{
    // The chkconfig line's dash starts the service in no run level by default, with start priority
    // 99 and stop priority 01; the block between BEGIN and END INIT INFO holds the LSB headers
    // that insserv reads.
    std::string script = "#!/bin/sh\n";
    script += "# For RedHat and cousins:\n";
    script += "# chkconfig: - 99 01\n";
    script += std::string("# description: ") + config.description + "\n";
    // The path is written unquoted here, inside comment lines the shell never runs; only cmd,
    // below, is run.
    script += "# processname: " + std::string(path) + "\n\n";
    script += "### BEGIN INIT INFO\n";
    script += "# Provides:          " + std::string(path) + "\n";
    script += "# Required-Start:\n";
    script += "# Required-Stop:\n";
    script += "# Default-Start:     2 3 4 5\n";
    script += "# Default-Stop:      0 1 6\n";
    script += std::string("# Short-Description: ") + config.displayName + "\n";
    script += std::string("# Description:       ") + config.description + "\n";
    script += "### END INIT INFO\n\n";
    // One shell word, whatever the path holds.
    script += "cmd=" + shellWord(path) + "\n";
    // The body follows cmd, so every function in it sees that value.
    script += kScriptBody;
    return script;
}

// This file's four actions, in the order the InitSystem aggregate takes them.
const InitSystem kSysV = {install, uninstall, start, stop};
