#!/usr/bin/env bash
# Replay from the live run's journal: the demo column runs under the controller, with its
# journal, until the tank limit stops it and the program is closed; then tarnovit-replay replays
# that journal with the run's own settings. Every decision of the journal must come again, in
# order, with the same reason, and at the time the live tick took it (within the live tick's
# lateness on a loaded machine).
# Usage: journal_replay_e2e.sh TARNOVIT LOGGER SIM REPLAY
set -euo pipefail
tarnovit=$1 logger=$2 sim=$3 replay=$4
here=$(cd "$(dirname "$0")/../.." && pwd)
. "$here/scripts/demo-lib.sh"
export TARNOVIT_SETTINGS_TOOL=${TARNOVIT_SETTINGS_TOOL:-$(dirname "$tarnovit")/tarnovit-settings}

speed=240
dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-journal-e2e-XXXXXX")
ctl_pid=
cleanup() { demo_cleanup "$dir"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The demo's column, as e2e/replay runs it, under the controller with its journal (KEEP=1 keeps
# the directory for a look at the journal).
DEMO_TANK=${DEMO_TANK:-852} DEMO_LOG_PERIOD=0.05 demo_setup "$dir" "$logger" "$speed"
demo_start_column "$dir" "$sim" "$speed"
demo_start_logger "$dir"
for _ in $(seq 100); do [ -s "$dir/keeper.log" ] && break; sleep 0.1; done
demo_start_controller "$dir" "$tarnovit"
deadline=$((SECONDS + 150))
until grep -q '"decision":"stop_tank"' "$dir/trace.jsonl" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the live run did not reach its tank limit"
    kill -0 "$ctl_pid" 2>/dev/null || fail "tarnovit ended early"
    sleep 0.5
done
sleep 1.5  # a tick or so of the stopped system
kill "$ctl_pid"; wait "$ctl_pid" 2>/dev/null || true; ctl_pid=
demo_stop_all "$dir"

journal=$(ls "$dir"/journal/*.csv | head -n 1)
[ -n "$journal" ] || fail "the live run wrote no journal"
"$replay" "$journal" --actions >"$dir/replay.out" || fail "tarnovit-replay failed: $(cat "$dir/replay.out")"
grep -q "Прогон повторяет журнал" "$dir/replay.out" || { cat "$dir/replay.out" >&2; fail "the replay parts from the journal"; }

# Independently of the tool's own comparison: the journal's actions, read from its CSV, against
# the actions the replay printed.
python3 - "$journal" "$dir/replay.out" <<'PY'
import csv, sys
journal, replay = sys.argv[1], sys.argv[2]
kept = lambda r: r.startswith(("stop", "valve_", "lift_", "cooling_")) or r in ("logger_restart", "system_start")
def ms_of_day(text):
    h, m, s = text[11:23].split(":")
    return ((int(h) * 60 + int(m)) * 60) * 1000 + round(float(s) * 1000)
live = []
with open(journal, encoding="utf-8") as f:
    for row in csv.reader(f):
        if len(row) == 22 and row[2] == "event" and kept(row[18]):
            live.append((ms_of_day(row[0]), row[18], row[19]))
def log_ms(text):
    day = 0
    if text.startswith("+"):
        day, text = int(text[1:text.index("д")]), text.split()[-1]
    h, m, s = map(int, text.split(":"))
    return day * 86400000 + ((h * 60 + m) * 60 + s) * 1000
rep = []
for line in open(replay, encoding="utf-8"):
    parts = line.rstrip("\n").split("\t")
    if len(parts) == 3:
        rep.append((log_ms(parts[0]), parts[1], parts[2]))
print(f"journal {len(live)} actions, replay {len(rep)}")
if len(live) < 5 or not any(r == "stop_tank" for _, r, _ in live):
    sys.exit("FAIL: the live run's journal holds too few actions or no tank stop")
worst = 0
for i, (a, b) in enumerate(zip(live, rep)):
    if a[1:] != b[1:]:
        sys.exit(f"FAIL: action {i + 1} differs:\n  journal {a}\n  replay  {b}")
    worst = max(worst, abs(a[0] - b[0]))
if len(live) != len(rep):
    sys.exit(f"FAIL: {len(live)} actions in the journal, {len(rep)} in the replay")
# The replay prints whole seconds; the live tick may run late by a little.
print(f"all {len(live)} actions the same, in order; times within {worst} ms (printed to the second)")
if worst > 1500:
    sys.exit("FAIL: an action more than a second and a half from its recorded time")
PY
echo "the journal's replay reproduces the live run"
