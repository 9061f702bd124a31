#!/usr/bin/env bash
# End to end: the controller drives the simulated column through the virtual port and reads it
# through the logger, in accelerated time. Checks from the controller's trace, the virtual port
# and the log that
#   - the take-off valve opened and closed by the thresholds,
#   - killing the logger made the watchdog start it again (a new logger, the log moving again),
#   - losing the cooling water stopped the system with "Перегрев холодильника",
#   - the run journal's valve spans are those of the virtual port's record.
# Usage: column_e2e.sh TARNOVIT LOGGER SIM
set -euo pipefail
tarnovit=$1 logger=$2 sim=$3
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/demo-lib.sh"

speed=120
# A demo directory whose path has a space and Cyrillic letters, as a checkout under ~/Документы
# would give, with the programs reached through it: every path the demo writes into the settings
# file and the start script must survive the code page and the shell.
dir=$(mktemp -d "${TMPDIR:-/tmp}/Документы tarnovit-e2e-XXXXXX")
mkdir "$dir/bin"
for p in "$tarnovit" "$logger" "$sim"; do ln -s "$p" "$dir/bin/$(basename "$p")"; done
export TARNOVIT_SETTINGS_TOOL=$(dirname "$tarnovit")/tarnovit-settings
tarnovit=$dir/bin/$(basename "$tarnovit") logger=$dir/bin/$(basename "$logger") sim=$dir/bin/$(basename "$sim")
ctl_pid=
cleanup() { demo_cleanup "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- trace tail" >&2; tail -n 20 "$dir/trace.jsonl" >&2 || true; exit 1; }

# Tank limit out of the way (the water loss must end this run), a short condenser count.
DEMO_TANK=1000 DEMO_NET_VODI=3 demo_setup "$dir" "$logger" "$speed"
# Boiling starts about 45 simulated minutes in; the logger dies at 50, the water at 70.
demo_start_column "$dir" "$sim" "$speed" --kill-logger-at 3000 --lose-water-at 4200
demo_start_logger "$dir"
first_logger=$(cat "$dir/logger.pid")
demo_start_controller "$dir" "$tarnovit"

deadline=$((SECONDS + 100))
until grep -q 'Перегрев холодильника' "$dir/trace.jsonl" 2>/dev/null; do
    kill -0 "$ctl_pid" 2>/dev/null || fail "the controller ended early: $(cat "$dir/tarnovit.out")"
    [ $SECONDS -lt $deadline ] || fail "no condenser overheat stop within 100 s"
    sleep 0.5
done
kill -TERM "$ctl_pid"
wait "$ctl_pid" || fail "the controller did not exit 0 after SIGTERM"
ctl_pid=

trace=$dir/trace.jsonl
# Valve by the thresholds: liquid mode writes the column status, then the valve's text.
grep -q 'в норме\\r\\nНасадка в норме\\r\\nКлапан открыт"' "$trace" || fail "the valve never opened below the thresholds"
grep -q 'зашкал[^"]*Клапан закрыт"' "$trace" || fail "the valve never closed above a threshold"
if grep -q 'в норме\\r\\nНасадка в норме\\r\\nКлапан закрыт"' "$trace"; then fail "valve closed below the thresholds"; fi
if grep -q 'зашкал[^"]*Клапан открыт"' "$trace"; then fail "valve opened above a threshold"; fi

# The watchdog restart: one launch, a new logger process, and the log moving afterwards.
grep -q "\"launch\":\"$dir/start-logger.sh\",\"ok\":true" "$trace" || fail "the watchdog did not start the logger"
second_logger=$(cat "$dir/logger.pid")
[ "$second_logger" != "$first_logger" ] || fail "no new logger process"
last_time=$(tail -c 200 "$dir/keeper.log" | tr '\r' '\n' | grep -v '^$' | tail -n 1 | cut -c1-8)
stop_line=$(grep -n '"news":"СИСТЕМА ОСТАНОВЛЕНА\\r\\nПерегрев холодильника"' "$trace" | head -n 1 | cut -d: -f1)
launch_line=$(grep -n '"launch":' "$trace" | head -n 1 | cut -d: -f1)
[ -n "$stop_line" ] || fail "no stop with the condenser overheat"
# The condenser heated after the restart: the new logger's lines reached the controller.
[ "$launch_line" -lt "$stop_line" ] || fail "the restart came after the stop"
if grep -q 'В логе темп-кипера не меняется' "$trace"; then fail "the watchdog stopped the system"; fi

# The last byte on the port: valve closed (pin 3 high, pin 2 low), cooling off, stop pin high.
header=$(head -c 9 "$dir/port")
byte=$((10#${header:5:3}))
[ $((byte & 1)) -eq 0 ] || fail "valve open at the end (byte $byte)"
[ $((byte & 2)) -eq 2 ] || fail "valve close pin low at the end (byte $byte)"
[ $((byte & 4)) -eq 4 ] || fail "stop pin low at the end (byte $byte)"
[ $((byte & 32)) -eq 0 ] || fail "coil cooling on at the end (byte $byte)"
# The run journal: its valve spans are the virtual port's. The valve's state changes in the
# journal's events (each with the controller's clock in ms) and in bit 0 of the port's records
# (the open pin, CLOCK_MONOTONIC in us) must be the same sequence at the same moments, taken
# relative to the first change (the two clocks have different origins).
journal_files=("$dir"/journal/*.csv)
[ -s "${journal_files[0]}" ] || fail "no journal in $dir/journal"
journal_changes=$(cat "${journal_files[@]}" | awk -F, '
    $3 == "event" && ($19 == "valve_open" || $19 == "valve_close") {
        open = ($19 == "valve_open"); if (open != state) { print (open ? "open" : "close"), $2; state = open } }')
port_changes=$(tail -n +2 "$dir/port" | awk '
    NF == 3 { open = $3 % 2; if (open != state) { printf "%s %d\n", (open ? "open" : "close"), $1 / 1000; state = open } }')
[ -n "$journal_changes" ] || fail "the journal has no valve events"
spans=$(paste -d' ' <(echo "$journal_changes") <(echo "$port_changes") | awk '
    NF != 4 || $1 != $3 { bad = "sequence differs at change " NR ": journal \"" $1 " " $2 "\", port \"" $3 " " $4 "\""; exit }
    NR == 1 { j0 = $2; p0 = $4 }
    { d = ($2 - j0) - ($4 - p0); if (d < 0) d = -d; if (d > 50) { bad = "change " NR " " $1 " off by " d " ms"; exit } ; n = NR }
    END { if (bad != "") { print "BAD " bad } else print n }')
[ "$(echo "$journal_changes" | wc -l)" = "$(echo "$port_changes" | wc -l)" ] ||
    fail "journal has $(echo "$journal_changes" | wc -l) valve changes, the port $(echo "$port_changes" | wc -l)"
case "$spans" in BAD*) fail "journal against port: ${spans#BAD }";; esac
grep -q ',stop_condenser,' "${journal_files[@]}" || fail "the journal has no condenser overheat stop"

echo "ok: valve followed the thresholds, logger restarted ($first_logger -> $second_logger, log at $last_time), stopped by the condenser overheat, last byte $byte, journal valve changes match the port ($spans)"
