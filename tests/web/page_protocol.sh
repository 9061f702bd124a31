#!/usr/bin/env bash
# The page's protocol against a running tarnovit: read-only methods, the stop refused without
# --http-allow-stop (nothing changes), the stop with it (the stop image on the virtual port, the
# news naming the page), and the token on an address other machines reach.
# Usage: page_protocol.sh TARNOVIT TARNOVIT_SETTINGS
set -euo pipefail
tarnovit=$1 settings_tool=$2
. "$(dirname "$0")/page-lib.sh"

page_setup "$settings_tool"
page_log 70.0 70.0
page_start "$tarnovit" --http 127.0.0.1:0
wait_for '"running":true' "$url/state.json" || fail "the system is not running"
# Valve open (pin 2 = bit 0) by the readings below the thresholds, stop pin (pin 4 = bit 2) low.
page_log 70.5 70.5
wait_for '"valve":"open"' "$url/state.json" || fail "the valve did not open"

code() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
# The run journal for scripts: its own header, then the ticks so far.
curl -s "$url/journal.csv" | head -n 1 | grep -q '^time,mono_ms,kind,reading1' || fail "/journal.csv has no journal header"
wait_for ',tick,70.5,70.5,' "$url/journal.csv?from=0&points=100" || fail "/journal.csv lacks the ticks"
[ "$(code "$url/journal.csv?from=yesterday")" = 400 ] || fail "a bad from= is not 400"
[ "$(code -X PUT "$url/")" = 405 ] || fail "PUT / is not 405"
[ "$(code -X DELETE "$url/state.json")" = 405 ] || fail "DELETE is not 405"
[ "$(code "$url/stop")" = 405 ] || fail "GET /stop is not 405"
[ "$(code -H 'Host: evil.example' "$url/state.json")" = 403 ] || fail "a foreign Host name was served"
before=$(port_byte)
writes=$(wc -l <"$dir/port")
[ "$(code -X POST "$url/stop")" = 403 ] || fail "POST /stop without --http-allow-stop is not 403"
sleep 1.5
page_log 70.6 70.6
wait_for '"running":true' "$url/state.json" || fail "the refused stop stopped the system"
[ "$(port_byte)" = "$before" ] || fail "the refused stop changed the port ($before -> $(port_byte))"
[ $((before & 4)) -eq 0 ] || fail "stop pin high while running"
if grep -q 'СИСТЕМА ОСТАНОВЛЕНА' "$dir/trace.jsonl"; then fail "a stop after the refused request"; fi
[ "$(wc -l <"$dir/port")" -gt "$writes" ] || fail "the ticks stopped writing"
page_stop

# With --http-allow-stop the page's stop is the operator's stop.
rm -f "$dir/trace.jsonl"
page_start "$tarnovit" --http 127.0.0.1:0 --http-allow-stop
page_log 70.7 70.7
wait_for '"valve":"open"' "$url/state.json" || fail "the valve did not open"
[ "$(code -X POST -H 'Origin: http://evil.example' "$url/stop")" = 403 ] || fail "a stop from another site was taken"
# DNS rebinding: a foreign page under a name that resolves to this machine, its own origin.
port=${url##*:}
for name in 127.evil.example 127.0.0.1.nip.io; do
    rebound=(--resolve "$name:$port:127.0.0.1")
    [ "$(code "${rebound[@]}" "http://$name:$port/state.json")" = 403 ] || fail "$name read /state.json"
    [ "$(code "${rebound[@]}" -X POST -H "Origin: http://$name:$port" "http://$name:$port/stop")" = 403 ] ||
        fail "$name stopped the column"
done
# HEAD of the stream: its headers, and the connection ends.
curl -s -I "$url/events" | tr -d '\r' | grep -qix 'Connection: close' || fail "HEAD /events does not say Connection: close"
[ "$(code -X POST "$url/stop")" = 202 ] || fail "POST /stop with --http-allow-stop is not 202"
wait_for '"running":false' "$url/state.json" || fail "the system did not stop"
curl -s -X POST "$url/stop" | grep -q '"already stopped"' || fail "a second stop is not told already stopped"
byte=$(port_byte)
# Valve open pin 2 low, valve close pin 3 high, stop pin 4 high, cooling pin 7 low.
[ $((byte & 1)) -eq 0 ] || fail "valve open pin high after the page's stop (byte $byte)"
[ $((byte & 2)) -eq 2 ] || fail "valve close pin low after the page's stop (byte $byte)"
[ $((byte & 4)) -eq 4 ] || fail "stop pin low after the page's stop (byte $byte)"
[ $((byte & 32)) -eq 0 ] || fail "coil cooling on after the page's stop (byte $byte)"
grep -q 'СИСТЕМА ОСТАНОВЛЕНА\\r\\nОстановлено пользователем' "$dir/trace.jsonl" || fail "no operator stop in the news"
grep -q 'веб-страница' "$dir/trace.jsonl" || fail "the news does not name the page"
page_stop

# Another address of this machine: the token, by header or by the cookie /?token= sets.
addr=$(ip -4 -o addr show scope global 2>/dev/null | awk '{print $4}' | cut -d/ -f1 | head -n 1)
if [ -z "$addr" ]; then
    echo "no address other than loopback: token test skipped"
    exit 0
fi
page_start "$tarnovit" --http "$addr:0"
token=$(cat "$dir/tarnovit-http.token")
grep -qF "$token" "$dir/tarnovit.out" && fail "the token reached the program's output"
[ "$(stat -c %a "$dir/tarnovit-http.token")" = 600 ] || fail "the token file is not 0600"
[ "$(code "$url/state.json")" = 401 ] || fail "no token on $addr is not 401"
[ "$(code -X POST "$url/stop")" = 401 ] || fail "POST /stop without the token is not 401"
[ "$(code -H "Authorization: Bearer x$token" "$url/state.json")" = 401 ] || fail "a wrong token was taken"
wait_for '"seq":' -H "Authorization: Bearer $token" "$url/state.json" || fail "the token in the header was refused"
cookie=$(curl -s -o /dev/null -D - "$url/?token=$token" | tr -d '\r' | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ "$cookie" = "tarnovit_token=$token" ] || fail "/?token= set no cookie ($cookie)"
[ "$(code -H "Cookie: $cookie" "$url/")" = 200 ] || fail "the cookie was refused"
# --http-url tells the address with the token.
QT_QPA_PLATFORM=offscreen "$tarnovit" --workdir "$dir" --http "$addr:8080" --http-url | grep -qx "http://$addr:8080/?token=$token" ||
    fail "--http-url does not print the address with the token"
page_stop
echo "page protocol: ok"
