#!/usr/bin/env bash
# End to end: a sensor of the running column fails (its 1-wire device goes away, so the logger
# writes an empty column) while the logger keeps logging. The controller counts the failed
# reading as bad ticks, restarts the logger at the 6th and, the sensor still failed, stops at
# the 12th, naming the sensor. The restart really replaces the running logger: afterwards one
# logger writes the log, a new process, and the first one is gone.
# Usage: sensor_failed_e2e.sh TARNOVIT LOGGER SIM
set -euo pipefail
tarnovit=$1 logger=$2 sim=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/demo-lib.sh"

speed=120
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-e2e-sensor-XXXXXX")
ctl_pid=
trap 'demo_cleanup "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; echo "--- trace tail" >&2; tail -n 20 "$dir/trace.jsonl" >&2 || true;
         echo "--- logger.out" >&2; cat "$dir/logger.out" >&2 || true; exit 1; }

# The processes that hold an exclusive flock on the log, by /proc/locks.
log_lockers() {
    local ino
    ino=$(stat -c %i "$dir/keeper.log")
    awk -v ino="$ino" '$2 == "FLOCK" && $4 == "WRITE" { n = split($6, p, ":"); if (p[n] == ino) print $5 }' /proc/locks
}

DEMO_TANK=1000 DEMO_NET_VODI=100 demo_setup "$dir" "$logger" "$speed"
# The dephlegmator's sensor (column 1) goes away 10 simulated minutes in (5 s).
demo_start_column "$dir" "$sim" "$speed" --missing-sensor 1@600
demo_start_logger "$dir"
first_logger=$(cat "$dir/logger.pid")
demo_start_controller "$dir" "$tarnovit"

deadline=$((SECONDS + 90))
until grep -q '"news":"СИСТЕМА ОСТАНОВЛЕНА' "$dir/trace.jsonl" 2>/dev/null; do
    kill -0 "$ctl_pid" 2>/dev/null || fail "the controller ended early: $(cat "$dir/tarnovit.out")"
    [ $SECONDS -lt $deadline ] || fail "no stop within 90 s"
    sleep 0.2
done
sleep 1.5  # the new logger keeps logging after the stop
trace=$dir/trace.jsonl

# The failed reading was shown for what it is, with the watchdog's count.
grep -q 'Отказ датчика: дефлегматор (пустое поле)' "$trace" || fail "the failed sensor was never named"
grep -q 'Отказ датчика: дефлегматор (пустое поле), 3 из 6' "$trace" || fail "no watchdog count in the news"
# The restart: a launch that worked, naming the sensor; a new logger that replaced the old one.
grep -q '"decision":"logger_restart","reason":"6 плохих тиков > 5 (дефлегматор (пустое поле))' "$trace" ||
    fail "the restart did not name the sensor"
grep -q "\"launch\":\"$dir/start-logger.sh\",\"ok\":true" "$trace" || fail "the watchdog did not start the logger"
second_logger=$(cat "$dir/logger.pid")
[ "$second_logger" != "$first_logger" ] || fail "no new logger process"
if kill -0 "$first_logger" 2>/dev/null; then fail "the first logger ($first_logger) still runs"; fi
kill -0 "$second_logger" 2>/dev/null || fail "the new logger ($second_logger) is not running"
lockers=$(log_lockers | sort -u | tr '\n' ' ')
[ "$lockers" = "$second_logger " ] || fail "the log's lock is held by '$lockers', not the new logger only"
# Loggers of this log (other tests may run loggers of the same build for their own logs).
n=$(for p in /proc/[0-9]*; do
        [ "$(readlink "$p/exe" 2>/dev/null)" = "$logger" ] || continue
        tr '\0' '\n' < "$p/cmdline" 2>/dev/null | grep -qxF "$dir/keeper.log" && echo "$p"
    done | wc -l) || true
[ "$n" -eq 1 ] || fail "$n loggers of this log run after the restart"
grep -q 'прежний логгер' "$dir/logger.out" || fail "the new logger did not say it replaced the old one"
if grep -q 'уже работает другой логгер' "$dir/logger.out"; then fail "the new logger found the old one running"; fi
# The log moved after the restart: new lines in the new logger's time.
before=$(wc -c < "$dir/keeper.log"); sleep 1.2
[ "$(wc -c < "$dir/keeper.log")" -gt "$before" ] || fail "the log stands after the restart"

# The stop names the sensor and its value, not the log (whose time moved).
reason=$(grep -o '"news":"СИСТЕМА ОСТАНОВЛЕНА\\r\\n[^"]*' "$trace" | head -n 1 | sed 's/.*ОСТАНОВЛЕНА\\r\\n//')
case $reason in
    "Отказ датчика: дефлегматор (пустое поле)"*) ;;
    *) fail "stopped for another reason: $reason" ;;
esac
if grep -q 'В логе темп-кипера не меняется' "$trace"; then fail "the stop blamed the log"; fi

kill -TERM "$ctl_pid"
wait "$ctl_pid" || fail "the controller did not exit 0 after SIGTERM"
ctl_pid=
# The stop image on the port: valve closed, stop pin high.
header=$(head -c 9 "$dir/port")
byte=$((10#${header:5:3}))
[ $((byte & 1)) -eq 0 ] || fail "valve open at the end (byte $byte)"
[ $((byte & 4)) -eq 4 ] || fail "stop pin low at the end (byte $byte)"
echo "ok: sensor failure named, logger replaced ($first_logger -> $second_logger, one logger holds the log), stopped ($reason), last byte $byte"
