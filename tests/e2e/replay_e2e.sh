#!/usr/bin/env bash
# Replay against the live run: the demo column runs under the controller until the tank limit
# stops it; then tarnovit-replay runs the log the logger wrote through the demo's settings. The
# valve's open spans and the final stop must be the live run's within one tick.
# Usage: replay_e2e.sh TARNOVIT LOGGER SIM REPLAY
set -euo pipefail
tarnovit=$1 logger=$2 sim=$3 replay=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/demo-lib.sh"
export TARNOVIT_SETTINGS_TOOL=${TARNOVIT_SETTINGS_TOOL:-$(dirname "$tarnovit")/tarnovit-settings}

speed=240
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-replay-e2e-XXXXXX")
ctl_pid=
cleanup() { demo_cleanup "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A tank limit the boiling column reaches soon after the take-off began, and a log line every
# 50 ms (12 s of log time): the live tick and the replayed one then read lines that are at most
# a line or two apart, whatever the two programs' phases.
DEMO_TANK=${DEMO_TANK:-852} DEMO_LOG_PERIOD=0.05 demo_setup "$dir" "$logger" "$speed"
demo_start_column "$dir" "$sim" "$speed"
sleep 0.3
"$dir/start-logger.sh" &
for _ in $(seq 100); do [ -s "$dir/keeper.log" ] && break; sleep 0.1; done
cp "$dir/zuduzad.log" "$dir/settings-as-run.log"

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
"$tarnovit" --workdir "$dir" --port1 "virtual:$dir/port" --port2 none --start --no-journal \
    --trace "$dir/trace.jsonl" >"$dir/tarnovit.out" 2>&1 &
ctl_pid=$!
# The log time at which the system started: the last line when its start reached the trace.
for _ in $(seq 1000); do grep -q '"decision":"system_start"' "$dir/trace.jsonl" 2>/dev/null && break; sleep 0.01; done
start_at=$(tail -c 200 "$dir/keeper.log" | tr '\r' '\n' | grep -E '^[0-9]{2}:' | tail -n 1 | cut -c1-8)

deadline=$((SECONDS + 150))
until grep -q '"decision":"stop_tank"' "$dir/trace.jsonl" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the live run did not reach its tank limit"
    kill -0 "$ctl_pid" 2>/dev/null || fail "tarnovit ended early"
    sleep 0.5
done
kill "$ctl_pid"; wait "$ctl_pid" 2>/dev/null || true; ctl_pid=
demo_stop_all "$dir"

"$replay" "$dir/keeper.log" --settings "$dir/settings-as-run.log" --log-speed "$speed" --start-at "$start_at" \
    --actions >"$dir/replay.out" || fail "tarnovit-replay failed: $(cat "$dir/replay.out")"

python3 - "$dir/trace.jsonl" "$dir/replay.out" "$start_at" "$speed" <<'PY'
import json, sys
trace, replay, start_at, speed = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
h, m, s = map(int, start_at.split(":"))
start_log = ((h * 60 + m) * 60 + s) * 1000
kept = lambda rule: rule in ("valve_open", "valve_close") or rule.startswith("stop")
# From the start to the first stop: before the start the replay's window creation closes the
# valve it does not know; after the stop the live program's own end stops it once more.
def run_part(actions):
    out = []
    for a in actions:
        out.append(a)
        if a[1].startswith("stop"):
            break
    return out
live, t0 = [], None
for line in open(trace, encoding="utf-8"):
    e = json.loads(line)
    if e.get("decision") == "system_start" and t0 is None:
        t0 = e["t"]
    elif "decision" in e and t0 is not None and kept(e["decision"]):
        live.append((start_log + (e["t"] - t0) * speed, e["decision"]))
def log_ms(text):
    day = 0
    if text.startswith("+"):
        day, text = int(text[1:text.index("д")]), text.split()[-1]
    h, m, s = map(int, text.split(":"))
    return day * 86400000 + ((h * 60 + m) * 60 + s) * 1000
rep, started = [], False
for line in open(replay, encoding="utf-8"):
    parts = line.rstrip("\n").split("\t")
    if len(parts) != 3:
        continue
    started = started or parts[1] == "system_start"
    if started and kept(parts[1]):
        rep.append((log_ms(parts[0]), parts[1]))
rep = run_part(rep)
live = run_part(live)
tick = 1000 * speed          # the demo's one-second tick, in log time
slack = tick + 200 * speed   # and the start's alignment, a few lines of 50 ms
print(f"live {len(live)} actions, replay {len(rep)}; start at {start_at}")
if not live or live[-1][1] != "stop_tank" or not rep or rep[-1][1] != "stop_tank":
    sys.exit("FAIL: a run did not end with the tank limit")
stop_gap = abs(live[-1][0] - rep[-1][0])
print(f"final stop {stop_gap / speed:.0f} ms of controller time apart (one tick is 1000 ms)")
if stop_gap > slack:
    sys.exit("FAIL: the replay's stop is more than one tick from the live one")
# The valve as a step function of log time in both runs. A live tick that a loaded machine made
# late reads a later line than the replayed one; near a threshold that can move an edge by a
# tick or open the valve for one tick only in one of them. The runs agree when every stretch in
# which their valves differ is at most one tick long.
def valve_at(actions, t):
    open_ = False
    for at, rule in actions:
        if at > t:
            break
        if rule in ("valve_open", "valve_close"):
            open_ = rule == "valve_open"
    return open_
begin, end = min(live[0][0], rep[0][0]), max(live[-1][0], rep[-1][0])
step = 1000
worst = run = 0
t = begin
while t <= end:
    run = run + step if valve_at(live, t) != valve_at(rep, t) else 0
    worst = max(worst, run)
    t += step
edges = lambda acts: [r for _, r in acts if r != "stop_tank"]
print(f"valve changes: live {len(edges(live))}, replay {len(edges(rep))}; "
      f"longest disagreement {worst / speed:.0f} ms of controller time")
if worst > slack:
    print("live:  ", [(round(a / speed), r) for a, r in live]); print("replay:", [(round(a / speed), r) for a, r in rep])
    sys.exit("FAIL: the replay's valve spans are more than one tick from the live run's")
PY
echo "replay reproduces the live run"
