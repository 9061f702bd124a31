#!/bin/sh
# Scenarios that name what does not exist (and a directory as the scenario): tarnovit-script
# must refuse each with exit 2 before running anything, so nothing reaches its trace.
# Usage: refused.sh TARNOVIT_SCRIPT DIR
script=$1 dir=$2
status=0
for f in "$dir"/*.refused "$dir"; do
    out=$("$script" "$f" 2>/dev/null)
    rc=$?
    if [ "$rc" -ne 2 ] || [ -n "$out" ]; then
        echo "FAIL: $f: exit $rc, trace: $out" >&2
        status=1
    fi
done
exit $status
