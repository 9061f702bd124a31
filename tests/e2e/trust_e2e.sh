#!/usr/bin/env bash
# End to end, with the real program: files another user can write never steer the controller,
# the journal stays in its directory, two controllers never share an output, and a full disk is
# told. Another user is a numeric uid through setpriv, which needs root; the full disk is a small
# tmpfs the test mounts. Steps that cannot run here are skipped with the reason, never failed.
# Usage: trust_e2e.sh files|journal|lock|disk TARNOVIT TARNOVIT-SETTINGS
set -euo pipefail
part=$1 tarnovit=$2 settings_tool=$3
other=12345
stop_image=6  # valve close and stop line high

base=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-trust-XXXXXX")
chmod 0755 "$base"
pids=()
mounted=
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null || true
    [ -z "${KEEP:-}" ] && rm -rf "$base"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; for f in "$base"/*.stderr "$base"/*/trace; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 15 "$f" >&2; }; done; exit 1; }
skip() { echo "SKIP: $*"; }
# The program's stderr, kept off its working directory (which may be the full disk).
errf() { echo "$base/$(basename "$1").stderr"; }
is_root() { [ "$(id -u)" = 0 ]; }
as_other() { setpriv --reuid=$other --regid=$other --clear-groups "$@"; }
last_byte() { head -c 8 "$1" | sed -n 's/^last 0*\([0-9][0-9]*\)$/\1/p'; }
wait_for() {  # FILE TEXT SECONDS
    local i
    for ((i = 0; i < $3 * 10; i++)); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    return 1
}

# A working directory with the column's wiring (valve open, valve close, stop line on bits 0, 1,
# 2), the watchdog off, a one-second tick.
workdir() {
    local d=$base/$1
    mkdir -p "$d"
    "$settings_tool" "$d/zuduzad.log" "LogPath(1)=$d/keeper.log" "Path=$d/start-logger.sh" \
        "ps(1)=True" "pf(2)=True" "ss(3)=True" "Ch_log=0" "Inter=1" "Interval=1" >/dev/null
    printf '12:00:01      78.1      77.2      60.3      20.0      20.0\r\n' >"$d/keeper.log"
    echo "$d"
}
# Starts the controller in DIR with the first output on PORT and more options; its pid in $pid.
start() {
    local d=$1 port=$2
    shift 2
    QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$d/xdg" "$tarnovit" --workdir "$d" --port1 "virtual:$port" \
        --port2 none --trace "$d/trace" "$@" 2>"$(errf "$d")" &
    pid=$!
    pids+=("$pid")
}
finish() {  # PID: SIGTERM, and it ends in order
    kill -TERM "$1"
    wait "$1" || fail "the controller ended with $?"
}

# 1. Another user's tarnovit.conf moves no output and starts nothing; another user's edit of a
#    settings file opened to everyone is never taken over.
if [ "$part" != files ]; then
    :
elif is_root && command -v setpriv >/dev/null; then
    d=$(workdir conf)
    chmod 0777 "$d"
    as_other sh -c "printf '[ports]\nport2 = virtual:$d/decoy\n[readings]\nenabled = false\n' >'$d/tarnovit.conf'"
    start "$d" "$d/port" --start
    wait_for "$d/trace" "Старт системы отклонён" 20 || fail "the start was not refused"
    grep -qF "tarnovit.conf: не прочитан: файл \"tarnovit.conf\" принадлежит другому пользователю (uid $other)" \
        "$(errf "$d")" || fail "the refused tarnovit.conf is not named with its reason"
    [ ! -e "$d/decoy" ] || fail "an output the refused file names was opened"
    [ "$(last_byte "$d/port")" = "$stop_image" ] || fail "the command line's output lacks the stop image"
    finish "$pid"

    # Another user's token file: the page stays off, and the window's news says why.
    d=$(workdir token)
    chmod 0777 "$d"
    as_other sh -c "umask 077; printf 'abcdefghijklmnopqrstuvwxyz012345\n' >'$d/token-$other'"
    start "$d" "$d/port" --http 127.0.0.1:0 --http-token-file "$d/token-$other"
    wait_for "$d/trace" "файл ключа не принят: файл" 20 || fail "the refused token file is not in the news"
    grep -qF "token-$other\\\" принадлежит другому пользователю (uid $other); страница выключена" "$d/trace" ||
        fail "the refused token file is not in the news"
    finish "$pid"

    d=$(workdir edit)
    chmod 0777 "$d"
    start "$d" "$d/port" --start
    wait_for "$d/trace" '"decision":"system_start"' 20 || fail "no start"
    # The operator opens the settings file to everyone; another user unbinds the stop line and
    # asks for a take-over, under the running controller.
    chmod 0666 "$d/zuduzad.log"
    as_other sh -c "sed -i '1s/.*/ 1 /;25s/.*/False/' '$d/zuduzad.log'"
    wait_for "$d/trace" "изменения извне не принимаются" 20 || fail "another user's edit was not refused"
    ls "$d"/zuduzad.log.refused-* >/dev/null 2>&1 || fail "the refused settings file was not put aside"
    grep -qF "изменен из внешнего источника" "$d/trace" && fail "another user's edit was taken over"
    finish "$pid"
    [ "$(last_byte "$d/port")" = "$stop_image" ] || fail "the stop image did not reach the output"
    [ "$(stat -c %a "$d/zuduzad.log")" = 644 ] || fail "the settings file was not made ours again"
    echo "ok: another user's files"
else
    skip "another user's files need root and setpriv"
fi

# 4. The journal: a directory out of the working directory is refused, and keep_days leaves
#    files the journal did not write.
if [ "$part" = journal ]; then
d=$(workdir journal)
mkdir -p "$base/outside" "$d/journal"
printf 'x,y\n1,2\n' >"$d/journal/2020-01-01.csv"
printf '[journal]\ndir = ../outside\nkeep_days = 1\n' >"$d/tarnovit.conf"
start "$d" "$d/port" --start
wait_for "$d/trace" '"decision":"system_start"' 20 || fail "no start"
sleep 1.5
finish "$pid"
grep -qF 'journal.dir "../outside" вне рабочего каталога' "$(errf "$d")" || fail "the journal directory out of the working directory was not refused"
[ -z "$(ls -A "$base/outside")" ] || fail "the journal wrote out of the working directory"
[ -e "$d/journal/2020-01-01.csv" ] || fail "keep_days removed a file the journal did not write"
ls "$d"/journal/????-??-??.csv | grep -vq 2020-01-01 || fail "no journal written"
echo "ok: journal"
fi

# 5. Two controllers on one output: the second's slot fails with the first one's pid and the
#    first one's stop image stays on the output.
if [ "$part" = lock ]; then
a=$(workdir first) b=$(workdir second)
port=$base/shared-port
start "$a" "$port"
first=$pid
wait_for "$a/trace" '"port":' 20 || fail "the first controller wrote nothing"
start "$b" "$port" --start
wait_for "$(errf "$b")" "занят процессом $first" 20 || fail "the second controller's slot did not fail with the holder's pid"
sleep 2
[ "$(last_byte "$port")" = "$stop_image" ] || fail "the second controller changed the first one's output"
finish "$pid"
finish "$first"
echo "ok: one controller per output"
fi

# 7. A full disk: every trace record whole, the failure and the recovery told.
if [ "$part" != disk ]; then
    :
elif is_root && mkdir -p "$base/small" && mount -t tmpfs -o size=256k tmpfs "$base/small" 2>/dev/null; then
    mounted=$base/small
    d=$base/small/disk
    mkdir -p "$d"
    printf '12:00:01      78.1      77.2      60.3      20.0      20.0\r\n' >"$base/keeper.log"
    "$settings_tool" "$d/zuduzad.log" "LogPath(1)=$base/keeper.log" "ps(1)=True" "pf(2)=True" \
        "ss(3)=True" "Ch_log=0" "Inter=1" "Interval=1" >/dev/null
    start "$d" "$base/disk-port" --start
    wait_for "$d/trace" '"decision":"system_start"' 20 || fail "no start"
    dd if=/dev/zero of="$d/filler" bs=4k 2>/dev/null || true
    # The trace fails once the last page it holds is full: a few ticks' records.
    wait_for "$(errf "$d")" "трасса: запись не удалась" 60 || fail "the trace's failure was not told"
    wait_for "$(errf "$d")" "журнал" 20 || fail "the journal's failure was not told"
    rm -f "$d/filler"
    wait_for "$(errf "$d")" "трасса снова пишется" 20 || fail "the trace's recovery was not told"
    wait_for "$(errf "$d")" "снова пишется\"" 20 || wait_for "$(errf "$d")" "\" снова пишется" 5 || fail "the journal's recovery was not told"
    # The window, the page and MQTT are told through the news of a tick.
    wait_for "$d/trace" "снова пишется" 10 || fail "the recovery did not reach the news"
    finish "$pid"
    # Every line of the trace a whole record: none cut, none spliced into another.
    bad=$(grep -cv '^{"t":[0-9]*,.*}$' "$d/trace" || true)
    [ "$bad" = 0 ] || fail "$bad trace lines are not whole records"
    echo "ok: full disk"
else
    skip "the full disk needs root and a tmpfs mount"
fi
