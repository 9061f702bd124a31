#!/usr/bin/env bash
# The set-up guide as an operator follows it: every shell block of docs/setup.md runs as written
# in a fresh home directory, and so does the settings line the logger prints; afterwards the
# controller's settings file holds the two paths, absolute, and the tank and condenser sensors.
# Usage: setup_guide.sh GUIDE BIN_DIR...   (the directories of tarnovit-logger, tarnovit-settings)
set -euo pipefail
guide=$1
shift
for d in "$@"; do PATH="$d:$PATH"; done
export PATH
unset XDG_DATA_HOME
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnovit-guide-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Each ```sh block, in order, in one shell with HOME in the test's directory.
awk '/^```sh$/ { on = 1; next } /^```$/ { on = 0 } on' "$guide" >"$work/steps.sh"
[ -s "$work/steps.sh" ] || fail "no shell blocks in $guide"
mkdir "$work/home"
HOME="$work/home" bash -e "$work/steps.sh" >"$work/steps.out" 2>&1 || { cat "$work/steps.out" >&2; fail "a step of the guide failed"; }

settings="$work/home/.local/share/tarnovit/zuduzad.log"
field() { tarnovit-settings --list "$1" | awk -F'\t' -v n="$2" '$2 == n { print $3 }'; }
[ "$(field "$settings" 'LogPath(1)')" = "$work/home/column/keeper.log" ] || fail "LogPath(1) not set: $(field "$settings" 'LogPath(1)')"
[ "$(field "$settings" Path)" = "$work/home/column/tarnovit-logger-start" ] || fail "Path not set"
[ -x "$work/home/column/tarnovit-logger-start" ] || fail "no start script"
[ "$(field "$settings" 'kub(3)')" = True ] || fail "the tank sensor is not assigned"
[ "$(field "$settings" 'kul(4)')" = True ] || fail "the condenser sensor is not assigned"

# The logger's own line, pasted as printed into a shell of a user who never started the
# controller: absolute paths, the directory made first.
line=$(grep -E "^  mkdir -p '/.*' && tarnovit-settings '/" "$work/steps.out" | head -n 1) ||
    fail "the logger printed no settings line with absolute paths"
grep -q '"Задать путь и имя ТемпКипера" (Path)' "$work/steps.out" || fail "the logger does not name the window's item for Path"
grep -q '"Задать путь и имя лог-файла" (LogPath(1))' "$work/steps.out" || fail "the logger does not name the window's item for LogPath(1)"
rm -rf "$work/home/.local"
HOME="$work/home" bash -ec "$line" || fail "the printed line does not run: $line"
[ "$(field "$settings" 'LogPath(1)')" = "$work/home/column/keeper.log" ] || fail "the printed line did not set LogPath(1)"
echo "set-up guide: ok"
