# Sourced by the page's process tests: a working directory with a settings file (roles on
# connector pins 2..8, the watchdog off), a log the test writes itself, and a running tarnovit
# with the page on.
#   page_setup SETTINGS_TOOL         makes $dir, writes $dir/zuduzad.log
#   page_log T1 T2                   appends one log line with a new reading time (page_line
#                                    prints it)
#   page_start TARNOVIT ARGS...      starts tarnovit (offscreen, virtual port $dir/port), waits
#                                    for the page; sets $ctl_pid and $url (http://ADDR:PORT)
#   page_stop                        SIGTERM, waits for exit 0
#   port_byte                        the last byte on the virtual port
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$here/scripts/demo-lib.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-page-XXXXXX")
ctl_pid=
log_seconds=0
page_cleanup() {
    [ -n "$ctl_pid" ] && kill "$ctl_pid" 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap page_cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- tarnovit output" >&2; cat "$dir/tarnovit.out" >&2 || true
    echo "--- trace tail" >&2; tail -n 5 "$dir/trace.jsonl" >&2 || true
    exit 1
}

page_setup() {
    demo_settings "$dir" "$1" >/dev/null
    "$1" "$dir/zuduzad.log" "Ch_log=0" >/dev/null
}

# One log line with the next reading time: T1, T2 as given, tank 60, condenser 25, fifth 20.
page_line() {
    log_seconds=$((log_seconds + 1))
    printf '12:%02d:%02d%10s%10s%10s%10s%10s\r\n' $((log_seconds / 60 % 60)) $((log_seconds % 60)) "$1" "$2" 60.0 25.0 20.0
}
page_log() { page_line "$@" >>"$dir/keeper.log"; }

page_start() {
    local bin=$1
    shift
    : >"$dir/tarnovit.out"
    QT_QPA_PLATFORM=offscreen "$bin" --workdir "$dir" --port1 "virtual:$dir/port" --port2 none --start \
        --trace "$dir/trace.jsonl" "$@" >>"$dir/tarnovit.out" 2>&1 &
    ctl_pid=$!
    url=
    for _ in $(seq 100); do
        url=$(sed -n 's|^tarnovit: страница для браузера: \(http://[^/]*\)/.*|\1|p' "$dir/tarnovit.out" | head -n 1)
        [ -n "$url" ] && break
        kill -0 "$ctl_pid" 2>/dev/null || fail "tarnovit ended at start"
        sleep 0.1
    done
    [ -n "$url" ] || fail "tarnovit did not tell the page's address"
}

page_stop() {
    kill -TERM "$ctl_pid"
    wait "$ctl_pid" || fail "tarnovit did not exit 0 after SIGTERM"
    ctl_pid=
}

port_byte() {
    local header
    header=$(head -c 9 "$dir/port")
    echo $((10#${header:5:3}))
}

# Waits until `curl -s ARGS` prints something that matches the extended regexp PATTERN.
wait_for() {
    local pattern=$1
    shift
    for _ in $(seq 100); do
        curl -s --max-time 2 "$@" | grep -Eq "$pattern" && return 0
        sleep 0.1
    done
    return 1
}
