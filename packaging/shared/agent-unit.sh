# Is the unit file $1 exactly what `xmService install` writes for the
# executable it names? The agent's own text for that path is rendered and
# compared: an administrator's edit, however small, makes it theirs. The
# shell compares (minimal images have no cmp); the dots keep the final
# newlines, which $(...) would drop.
agent_unit() {
    # The path the file names, escaped as the agent escapes it: "%%" for
    # "%" in both settings, and "\x20" for a space in ExecStart=.
    condition=$(sed -n '/^ConditionFileIsExecutable=/{s///;s/%%/%/g;s/%/%%/g;s/[\\&|]/\\&/g;p;q;}' "$1")
    [ -n "$condition" ] || return 1
    command=$(sed -n '/^ConditionFileIsExecutable=/{s///;s/%%/%/g;s/%/%%/g;s/ /\\x20/g;s/[\\&|]/\\&/g;p;q;}' "$1")
    expected=$(
        sed -e "/^ConditionFileIsExecutable=/s|@XM@|$condition|" -e "/^ExecStart=/s|@XM@|$command|" <<'UNIT'
@UNIT@
UNIT
        echo .
    )
    actual=$(
        cat "$1"
        echo .
    )
    [ "$expected" = "$actual" ]
}

# How a file of the definition taken over is taken away: a script that can
# put it back after a failed install says so by defining put_away after this.
put_away() {
    rm -f "$1"
}

# A unit in /etc that `xmService install` wrote (by hand, or in a package
# before the package shipped its own) would override the package's: it is
# stopped and taken away, saying so, and unit_was_enabled says whether it
# was enabled. One that the administrator wrote or edited is theirs, and
# stays. Fails where no unit was taken away. Each script says how it stops
# a unit (stop_unit).
replace_unit() {
    unit=/etc/systemd/system/xmService.service
    unit_was_enabled=no
    [ -f "$unit" ] && [ ! -L "$unit" ] || return 1
    if ! agent_unit "$unit"; then
        echo "xmservice: keeping $unit, which is not what \`xmService install\` writes: it overrides the package's unit"
        return 1
    fi
    echo "xmservice: replacing $unit, which \`xmService install\` wrote for $(sed -n 's/^ExecStart=//p' "$unit"), with the package's unit"
    if [ -d /run/systemd/system ]; then
        stop_unit || echo "xmservice: could not stop the service that $unit defines" >&2
    fi
    for link in /etc/systemd/system/*.wants/xmService.service; do
        if [ -L "$link" ] && [ "$(readlink "$link")" = "$unit" ]; then
            put_away "$link"
            unit_was_enabled=yes
        fi
    done
    put_away "$unit"
    if [ -d /run/systemd/system ]; then
        systemctl --system daemon-reload >/dev/null || true
    fi
}
