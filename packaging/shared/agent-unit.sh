# Is the unit file $1 exactly what `xmService install` writes for the
# executable it names? The agent's own text for that path is rendered and
# compared: an administrator's edit, however small, makes it theirs.
agent_unit() {
    # The path the file names, escaped as the agent escapes it: "%%" for
    # "%" in both settings, and "\x20" for a space in ExecStart=.
    condition=$(sed -n '/^ConditionFileIsExecutable=/{s///;s/%%/%/g;s/%/%%/g;s/[\\&|]/\\&/g;p;q;}' "$1")
    [ -n "$condition" ] || return 1
    command=$(sed -n '/^ConditionFileIsExecutable=/{s///;s/%%/%/g;s/%/%%/g;s/ /\\x20/g;s/[\\&|]/\\&/g;p;q;}' "$1")
    sed -e "/^ConditionFileIsExecutable=/s|@XM@|$condition|" -e "/^ExecStart=/s|@XM@|$command|" <<'UNIT' | cmp -s - "$1"
@UNIT@
UNIT
}
