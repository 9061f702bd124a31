#!/usr/bin/env bash
# End to end: the logger's log goes away under a running column, and the column must stop before
# the tank passes its limit: the heater never runs with the tank more than a tick's rise above
# the limit, and the last byte on the port is the stop image.
#   rm   the log is removed. The logger opens a new one; until it does, the controller counts
#        the unreadable log as bad ticks. The column stops by its tank limit (or by the watchdog,
#        should the log stay away).
#   dir  the log is replaced by a directory, which no logger can write: the controller counts
#        bad ticks, restarts the logger once, and then, the log still unreadable, stops the
#        column at the next tick, naming the log's failure.
# Usage: log_removed_e2e.sh rm|dir TARNOVIT LOGGER SIM
set -euo pipefail
mode=$1 tarnovit=$2 logger=$3 sim=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/demo-lib.sh"

speed=240
tank_limit=900  # tenths of a degree
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-e2e-rm-XXXXXX")
ctl_pid=
trap 'demo_cleanup "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- trace tail" >&2; tail -n 20 "$dir/trace.jsonl" >&2 || true; exit 1; }

# With the readings frozen the condenser count would run on the last one; a long count leaves the
# stop to the watchdog in the dir case.
net_vodi=10
[ "$mode" = dir ] && net_vodi=100
# The rm case waits for the tank's limit: it starts from a hot column (a run already under way)
# and with the limit a little above the wash's boiling point, so that the limit comes within
# half a minute instead of after a cold heat-up and most of a run.
sim_args=()
if [ "$mode" = rm ]; then
    sim_args=(--start-temp 75)
    tank_limit=870
fi
DEMO_TANK=$tank_limit DEMO_NET_VODI=$net_vodi demo_setup "$dir" "$logger" "$speed"
demo_start_column "$dir" "$sim" "$speed" "${sim_args[@]}"
demo_start_logger "$dir"
first_logger=$(cat "$dir/logger.pid")
demo_start_controller "$dir" "$tarnovit"

# The column boils: its head reaches a threshold and the take-off is regulated; then the log goes.
deadline=$((SECONDS + 60))
until grep -q 'зашкал' "$dir/trace.jsonl" 2>/dev/null; do
    kill -0 "$ctl_pid" 2>/dev/null || fail "the controller ended early: $(cat "$dir/tarnovit.out")"
    [ $SECONDS -lt $deadline ] || fail "the column did not boil within 60 s"
    sleep 0.2
done
rm "$dir/keeper.log"
[ "$mode" = dir ] && mkdir "$dir/keeper.log"

# Until the stop, the hottest tank the simulator reports with the heater on.
hottest=0
deadline=$((SECONDS + 150))
until grep -q '"news":"СИСТЕМА ОСТАНОВЛЕНА' "$dir/trace.jsonl"; do
    kill -0 "$ctl_pid" 2>/dev/null || fail "the controller ended early: $(cat "$dir/tarnovit.out")"
    [ $SECONDS -lt $deadline ] || fail "no stop within 150 s of removing the log"
    state=$(cat "$dir/column.json" 2>/dev/null || true)
    if [[ $state =~ \"heater\":1.*\"tank\":([0-9.]+) ]]; then
        t=${BASH_REMATCH[1]}
        awk -v t="$t" -v h="$hottest" 'BEGIN { exit !(t > h) }' && hottest=$t
    fi
    sleep 0.2
done
sleep 1
kill -TERM "$ctl_pid"
wait "$ctl_pid" || fail "the controller did not exit 0 after SIGTERM"
ctl_pid=

trace=$dir/trace.jsonl
reason=$(grep -o '"news":"СИСТЕМА ОСТАНОВЛЕНА\\r\\n[^"]*' "$trace" | head -n 1 | sed 's/.*\\r\\n//')
watchdog_stop="В логе темп-кипера не меняется время показаний"
if [ "$mode" = dir ]; then
    grep -q '"news":"[^}]*Лог темп-кипера.*keeper.log' "$trace" || fail "the news never named the unreadable log"
    grep -q "\"launch\":\"$dir/start-logger.sh\"" "$trace" || fail "the watchdog did not restart the logger"
    case $reason in
        "Лог темп-кипера "*) ;;
        *) fail "stopped for another reason: $reason" ;;
    esac
else
    case $reason in
        "Достигнут предел температуры бака"|"$watchdog_stop"|"Лог темп-кипера "*) ;;
        *) fail "stopped for another reason: $reason" ;;
    esac
fi
# One tick (240 simulated seconds at this speed) may carry the tank a little past its limit before
# a reading shows it; the unsafe run this guards against went on to 99.6 degrees.
awk -v t="$hottest" -v l="$tank_limit" 'BEGIN { exit !(t <= l / 10 + 1.5) }' ||
    fail "the tank reached $hottest degrees with the heater on (limit $((tank_limit / 10)))"

header=$(head -c 9 "$dir/port")
byte=$((10#${header:5:3}))
[ $((byte & 1)) -eq 0 ] || fail "valve open at the end (byte $byte)"
[ $((byte & 4)) -eq 4 ] || fail "stop pin low at the end (byte $byte)"
echo "ok ($mode): stopped ($reason) with the tank at most $hottest degrees, last byte $byte"
