#!/usr/bin/env bash
# Resident memory of the window over a demo run: the simulated column and the logger as
# scripts/run starts them, tarnovit on the virtual port without a screen. VmRSS from
# /proc/PID/status at 5 s, at a few points in between and at the end.
#   bench/rss.sh BUILD_DIR     (BUILD_DIR holds tarnovit, tools/logger/, tools/column-sim/)
#   RSS_SECONDS   length of the run in seconds (default 600)
#   RSS_SPEED     simulated seconds per real second (default 30: at the 60 of scripts/run the demo
#                 column reaches its tank limit after about seven minutes and the system stops, so
#                 the rest of a 10-minute run would measure a window with nothing to do)
#   KEEP=1        keep the demo directory
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bench/rss.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${RSS_SECONDS:-600}
speed=${RSS_SPEED:-30}
case "$seconds" in ''|*[!0-9]*) echo "rss.sh: RSS_SECONDS takes whole seconds" >&2; exit 2;; esac
case "$speed" in ''|*[!0-9.]*) echo "rss.sh: RSS_SPEED takes a number" >&2; exit 2;; esac
[ "$seconds" -ge 5 ] || { echo "rss.sh: RSS_SECONDS must be at least 5" >&2; exit 2; }
tarnovit=$build/tarnovit
logger=$build/tools/logger/tarnovit-logger
sim=$build/tools/column-sim/column-sim
for b in "$tarnovit" "$logger" "$sim"; do
    [ -x "$b" ] || { echo "rss.sh: $b is not built" >&2; exit 1; }
done
. "$here/scripts/demo-lib.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-rss-XXXXXX")
ctl_pid= first_logger=
cleanup() {
    if [ -n "$ctl_pid" ]; then kill "$ctl_pid" 2>/dev/null || true; wait "$ctl_pid" 2>/dev/null || true; fi
    [ -n "$first_logger" ] && kill "$first_logger" 2>/dev/null || true
    demo_stop_all "$dir"
    [ -n "${KEEP:-}" ] && echo "demo directory kept: $dir" || rm -rf "$dir"
}
trap cleanup EXIT

demo_setup "$dir" "$logger" "$speed"
demo_start_column "$dir" "$sim" "$speed"
sleep 0.3
"$dir/start-logger.sh" &
first_logger=$!
QT_QPA_PLATFORM=offscreen "$tarnovit" --workdir "$dir" --port1 "virtual:$dir/port" --port2 none --start \
    >"$dir/tarnovit.out" 2>&1 &
ctl_pid=$!
t0=$SECONDS

rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$ctl_pid/status" 2>/dev/null; }
# Waits until `t` seconds after the start; fails if the window ended meanwhile.
wait_until() {
    while [ $((SECONDS - t0)) -lt "$1" ]; do
        kill -0 "$ctl_pid" 2>/dev/null || {
            echo "rss.sh: tarnovit ended after $((SECONDS - t0)) s:" >&2
            cat "$dir/tarnovit.out" >&2
            ctl_pid=
            exit 1
        }
        sleep 0.2
    done
}

# 5 s, then a twentieth, a tenth, a fifth and a half of the run, then its end.
points=(5)
for div in 20 10 5 2 1; do
    p=$((seconds / div))
    [ "$p" -gt "${points[-1]}" ] && points+=("$p")
done

echo "tarnovit VmRSS over a demo run of $seconds s (column-sim and tarnovit-logger at ${speed}x, virtual port, offscreen)"
printf '  %8s %10s\n' "time" "VmRSS"
first= last= at60=
for p in "${points[@]}"; do
    wait_until "$p"
    kb=$(rss_kb)
    [ -n "$kb" ] || { echo "rss.sh: no VmRSS for pid $ctl_pid" >&2; exit 1; }
    printf '  %6d s %7d kB\n' "$p" "$kb"
    [ -z "$first" ] && first=$kb
    [ "$p" -ge 60 ] && [ -z "$at60" ] && at60=$kb
    last=$kb
done
start_s=${points[0]} end_s=${points[-1]}
awk -v a="$first" -v b="$last" -v s="$start_s" -v e="$end_s" \
    'BEGIN { printf "  growth from %d s to %d s: %+d kB (%+.2f %%)\n", s, e, b - a, 100 * (b - a) / a }'
if [ -n "$at60" ] && [ "$end_s" -gt 60 ]; then
    awk -v a="$at60" -v b="$last" -v e="$end_s" \
        'BEGIN { printf "  growth from 60 s to %d s (after warm-up): %+d kB\n", e, b - a }'
fi

# What the controller did meanwhile: the port writes it made, and whether and when the system
# stopped (the demo's settings put the stop line on pin(2): bit value 4; the start clears it).
awk 'NR == 2 { t0 = $1 }
     NR > 1 {
         n++; high = int($3 / 4) % 2
         if (!high && was) started = 1
         if (high && !was && started && !stop) stop = ($1 - t0) / 1e6
         was = high; last = $3
     }
     END {
         printf "  port writes during the run: %d; ", n
         if (stop) printf "the system stopped %.0f s into the run (stop line high), last byte %d\n", stop, last
         else printf "the system ran to the end, last byte %d\n", last
     }' "$dir/port"
