#!/usr/bin/env bash
# The page in a real browser: Debian's headless chromium, at a phone's width, loads the page from
# a running tarnovit whose log moves, and after its script ran the DOM shows the readings and the
# valve state of the last tick; a new log line reaches the open page by its event stream. The
# screenshot is saved to SHOT.
# Usage: page_browser.sh TARNOVIT TARNOVIT_SETTINGS SHOT
set -euo pipefail
tarnovit=$1 settings_tool=$2 shot=$3
. "$(dirname "$0")/page-lib.sh"
command -v chromium >/dev/null || { echo "chromium is not installed" >&2; exit 1; }

page_setup "$settings_tool"
page_log 70.1 70.2
page_start "$tarnovit" --http 127.0.0.1:0 --http-allow-stop
for t in 70.3 70.6 70.9 71.3; do
    page_log "$t" 72.4
    sleep 0.6
done
wait_for '"reading":"71.3"' "$url/state.json" || fail "the tick did not read the last line"
# Above the dephlegmator's threshold (78.4) the liquid mode closes the valve at the next tick.
closing=$(page_line 79.9 72.5)
# Then the tank passes its limit (90): the stop's reason heads the page, the tank's row marked.
tank_stop=$(printf '12:%02d:%02d%10s%10s%10s%10s%10s\r\n' 0 $((log_seconds + 2)) 79.9 72.5 95.0 25.0 20.0)
mkdir -p "$(dirname "$shot")"
python3 "$here/tests/web/browser.py" "$url/" \
    --wait link="на связи" --wait reading-1=71.3 --wait reading-2=72.4 --wait threshold-1=78.4 \
    --wait valve=открыт --wait system="Система работает" --wait control=автоматически \
    --wait driver="первый драйвер" \
    --run "printf '%s' '$closing' >>'$dir/keeper.log'" \
    --wait reading-1=79.9 --wait valve=закрыт \
    --run "printf '%s' '$tank_stop' >>'$dir/keeper.log'" \
    --wait system="Система остановлена" --wait decision="Причина остановки: бак 95 > 90: система остановлена" \
    --wait stop-row=Бак --screenshot "$shot" ||
    fail "the page in chromium did not show the last tick"
[ -s "$shot" ] || fail "no screenshot"
page_stop
echo "page in chromium: ok ($shot)"
