# shellcheck shell=sh
# The waits that the machine-root tests' scripts share, copied into every
# root as /opt/test/lib.sh (tools/machine-root) and sourced first: POSIX sh,
# for dash and bash alike. Every wait has a limit, in tenths of a second;
# past it the wait prints "gave up after ... waiting for ..." and ends the
# script with status 1, so that a fault fails at once and says where. A
# process waited on may vanish between two reads of its /proc files, so
# those reads are quiet.
#
# The system-call numbers, as this machine's <sys/syscall.h> has them,
# come from the tests (MachineRoot writes them): SIGNAL_WAIT_CALL and
# SLEEP_CALLS, a list.
#
# A PID is read once, when the function is called; for a pid that a file
# is yet to hold, await a condition that reads the file. These waits sleep
# through /bin/sleep, so that they keep their time after quick_sleep.
# shellcheck source=/dev/null # written by each test's MachineRoot
. /opt/test/syscalls.sh

# await LIMIT WHAT CONDITION: waits for the shell condition. WHAT, text for
# inside double quotes, is expanded when the wait gives up, so that its
# $(...) tell what was seen then; empty, the message names the condition.
await() {
    _await_limit=$1
    _await_what=$2
    shift 2
    _await_i=0
    until eval "{ $*
}" || [ "$_await_i" -ge "$_await_limit" ]; do
        /bin/sleep 0.1
        _await_i=$((_await_i + 1))
    done
    if [ "$_await_i" -ge "$_await_limit" ]; then
        if [ -n "$_await_what" ]; then eval "_await_what=\"$_await_what\""; else _await_what=$*; fi
        echo "gave up after $((_await_limit / 10)).$((_await_limit % 10)) s waiting for $_await_what"
        exit 1
    fi
}

# The number of reads of the drive since MachineRoot::recordCat.
disc_reads() {
    grep -cx /dev/cdrom /var/log/cat.log
}

# await_disc_reads N [LIMIT]: waits until the drive has been read N times.
await_disc_reads() {
    await "${2:-150}" "$1 reads of the drive (seen: \$(disc_reads))" "[ \"\$(disc_reads)\" -ge $1 ]"
}

# attach_loop IMAGE: attaches a free loop device to IMAGE, read-only, and
# prints its path: a block device, as a drive is. The root's /dev has the
# loop devices there were when it was made; a newer one gets its node here.
# detach_loops lets go of every one attached so (a mounted one once it is
# unmounted), as a script's EXIT trap.
attach_loop() {
    _loop_i=0
    while [ "$_loop_i" -lt 20 ]; do
        _loop=$(losetup -f) || return 1
        if ! [ -b "$_loop" ]; then
            _loop_dev=$(cat "/sys/block/${_loop#/dev/}/dev") || return 1
            mknod "$_loop" b "${_loop_dev%:*}" "${_loop_dev#*:}" 2>/dev/null || [ -b "$_loop" ] || return 1
        fi
        # Another process may take the same free device first.
        if losetup -r "$_loop" "$1" 2>/dev/null; then
            echo "$_loop" >>/tmp/attached-loops
            echo "$_loop"
            return 0
        fi
        _loop_i=$((_loop_i + 1))
    done
    echo "no loop device for $1" >&2
    return 1
}

detach_loops() {
    if [ -f /tmp/attached-loops ]; then
        while read -r _loop; do losetup -d "$_loop" 2>/dev/null; done </tmp/attached-loops
    fi
}

# The drive-status queries that drive_stand_in answered (its log is
# /var/log/drive.log), and those answered with WORD.
drive_queries() {
    grep -c . /var/log/drive.log 2>/dev/null
}

drive_answers() {
    grep -c "^$1 " /var/log/drive.log 2>/dev/null
}

# await_drive_queries N [LIMIT]: waits until the drive has been asked N times.
await_drive_queries() {
    await "${2:-150}" "$1 drive-status queries (seen: \$(drive_queries))" "[ \"\$(drive_queries)\" -ge $1 ]"
}

# in_signal_wait PID: process PID sits in the agent's wait for its stop
# signals (rt_sigtimedwait), where a stop signal is logged rather than
# ending it unlogged.
in_signal_wait() {
    [ "$(cut -d' ' -f1 "/proc/$1/syscall" 2>/dev/null)" = "$SIGNAL_WAIT_CALL" ]
}

# await_signal_wait PID [LIMIT]
await_signal_wait() {
    await "${2:-100}" "the agent $1 to wait for its stop signals (system call: \$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null))" \
        "in_signal_wait $1"
}

# in_loop_pause PID: the loop task of agent PID (its newest task: a
# sanitizer's or the emulator's own tasks start before it) sits in its pause
# between cycles, so that no cycle holds a descriptor or a child.
in_loop_pause() {
    _pause_task=0
    for _pause_dir in "/proc/$1/task/"*; do
        _pause_n=${_pause_dir##*/}
        if [ "$_pause_n" -gt "$_pause_task" ] 2>/dev/null; then _pause_task=$_pause_n; fi
    done
    [ "$_pause_task" != 0 ] && [ "$_pause_task" != "$1" ] || return 1
    _pause_call=$(cut -d' ' -f1 "/proc/$1/task/$_pause_task/syscall" 2>/dev/null)
    for _pause_sleep in $SLEEP_CALLS; do
        if [ "$_pause_call" = "$_pause_sleep" ]; then return 0; fi
    done
    return 1
}

# await_settled PID [LIMIT]: waits until the agent is in its signal wait and
# its loop in its pause: the state to sample a running agent's descriptors,
# children or mounts in.
await_settled() {
    await "${2:-150}" "the agent $1 to settle; its tasks were in system calls \$(cat /proc/$1/task/*/syscall 2>/dev/null | cut -d' ' -f1 | xargs)" \
        "in_signal_wait $1 && in_loop_pause $1"
}

# stop_agent PID [SIGNALS] [LIMIT]: sends agent PID the signals (TERM
# unless given), waits for it to end and prints "status=N" of its wait.
stop_agent() {
    for _stop_signal in ${2:-TERM}; do kill -"$_stop_signal" "$1"; done
    await "${3:-150}" "the agent $1 to end after ${2:-TERM}; it was in system call \$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null)" \
        "! [ -e /proc/$1 ] || grep -qs '^State:.*Z' /proc/$1/status"
    wait "$1"
    echo "status=$?"
}

# stop_service: stops the agent that start_service started.
stop_service() {
    stop_agent "$agent"
}

# start_service [LAUNCHER...]: starts the agent as a service (through LAUNCHER,
# a program that execs its arguments, if given), logging to /tmp/agent.log,
# and waits until it waits for its stop signals; $agent is its pid. Where it
# ends first or does not get there, prints what it saw and ends the script.
# shellcheck disable=SC2120 # the launcher is optional
start_service() {
    "$@" /opt/xmservice/xmService 2>/tmp/agent.log &
    agent=$!
    _start_i=0
    until in_signal_wait "$agent"; do
        if ! [ -e "/proc/$agent" ] || grep -qs '^State:.*Z' "/proc/$agent/status"; then
            wait "$agent"
            echo "service start: the agent ended with status $? before it waited for its stop signals; its log: $(cat /tmp/agent.log)"
            exit 1
        fi
        if [ "$_start_i" -ge 600 ]; then
            echo "service start: after 30 s the agent still does not wait for its stop signals (system call: $(cat "/proc/$agent/syscall")); its log: $(cat /tmp/agent.log)"
            exit 1
        fi
        /bin/sleep 0.05
        _start_i=$((_start_i + 1))
    done
}

# quick_sleep: from now on a sleep found on PATH (/opt/stand-ins comes
# first) returns at once and appends its seconds to /var/log/sleep.log, a
# line a call, for the scripts that run after: a stop loop's ten seconds
# pass in a moment, each try still made and recorded. Only for a test whose
# processes never end by themselves meanwhile: a process given one more
# second to end no longer gets it. A process that must really wait calls
# /bin/sleep. Seconds other than a plain number fail the call, so that
# slept_ms counts every one.
quick_sleep() {
    /bin/cat >/opt/stand-ins/sleep <<'STAND_IN'
#!/bin/sh
for seconds in "$@"; do
    case $seconds in
    '' | *[!0-9.]* | *.*.*)
        echo "sleep stand-in: takes plain seconds, not $seconds" >&2
        exit 1
        ;;
    esac
done
echo "$*" >>/var/log/sleep.log
STAND_IN
    chmod 755 /opt/stand-ins/sleep
    : >>/var/log/sleep.log
    hash -r
}

# slept_ms: the milliseconds that the sleeps since quick_sleep were asked
# for, together.
slept_ms() {
    awk '{ for (i = 1; i <= NF; i++) ms += $i * 1000 } END { printf "%d\n", ms + 0.5 }' /var/log/sleep.log
}

# limit_agent_memory MIB: limits the memory of the agents that this shell
# starts from now on, so that a regression (an endless read) fails instead
# of filling the machine. A sanitizer's agent (linked dynamically) maps
# terabytes of shadow memory at start, which an address-space limit would
# refuse, so its allocator's own limit stands in.
limit_agent_memory() {
    if ldd /opt/xmservice/xmService >/dev/null 2>&1; then
        export ASAN_OPTIONS=malloc_limit_mb="$1"
    else
        # shellcheck disable=SC3045 # dash's and bash's ulimit both take -v
        ulimit -v $(($1 * 1024))
    fi
}

# boot_upstart: boots the stand-in Upstart (tools/upstart-stand-in) in the
# root, with the initctl that talks to it, or ends the script. It lives for
# the rest of the script's run.
boot_upstart() {
    /opt/stand-ins/upstart-stand-in boot || exit 1
}

# runs_executable PID EXE: process PID runs the executable EXE. Under
# qemu-user /proc/PID/exe names the emulator, and the program it runs is
# its first argument.
runs_executable() {
    _runs_exe=$(readlink "/proc/$1/exe")
    case "${_runs_exe##*/}" in
    qemu-*) [ "$(sed -z -n 2p "/proc/$1/cmdline" | tr -d '\0')" = "$2" ] ;;
    *) [ "$_runs_exe" = "$2" ] ;;
    esac
}

# trace_calls OUT CALLS COMMAND...: runs COMMAND under strace, following
# every process it starts, and records in OUT each of CALLS (strace's
# -e trace= list) that they make, one a line: "PID call(ARGS) = RESULT",
# each descriptor with the path it stands for ("fsync(3</etc/hostname>)").
trace_calls() {
    _trace_out=$1
    _trace_calls=$2
    shift 2
    # A sanitized agent's leak check cannot run under a tracer: it would
    # fail the command and write lines of its own.
    ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -y -s 256 -e signal=none -e trace="$_trace_calls" -o "$_trace_out" "$@"
}

# trace_agent OUT CALLS PID: the same for the running agent PID from now
# on, every task of it; $tracer is the tracer's pid, for stop_tracing.
trace_agent() {
    strace -f -qq -y -s 256 -e signal=none -e trace="$2" -o "$1" -p "$3" 2>/dev/null &
    tracer=$!
    await 100 "strace to attach to every task of $3" \
        "! grep -qs '^TracerPid:[[:space:]]*0\$' /proc/$3/task/*/status && [ -e /proc/$3 ]"
}

# stop_tracing: ends the tracing that trace_agent began; the agent goes on.
stop_tracing() {
    kill "$tracer"
    wait "$tracer" 2>/dev/null || true
}

# trace_summary OUT: the calls that OUT records, one a line as "NAME PATH...":
# the call's name and each path it names, in a string or as a descriptor's,
# without process numbers or results ("fsync /etc/hostname"). The *at forms
# that some processors' C libraries make instead (unlinkat for unlink) go by
# the plain call's name.
trace_summary() {
    sed -E 's/^[0-9]+ +//; s/^(link|symlink|unlink|rename)at\(/\1(/; s/AT_FDCWD<[^>]*>/AT_FDCWD/g; s/\) += .*$/)/' "$1" | awk '/^[a-z_0-9]+\(/ {
        line = $0
        sub(/\(.*/, "", line)
        rest = $0
        while (match(rest, /<\/[^>]*>|"\/[^"]*"/)) {
            line = line " " substr(rest, RSTART + 1, RLENGTH - 2)
            rest = substr(rest, RSTART + RLENGTH)
        }
        print line
    }'
}
