#!/usr/bin/env bash
# A real Prometheus (its own instance on 127.0.0.1, temporary storage) scrapes a running
# tarnovit's /metrics with the page's token, and a reading comes back through its HTTP API;
# then every query of the Grafana dashboard in docs/ runs against it without an error.
# Usage: prometheus.sh TARNOVIT TARNOVIT_SETTINGS
set -euo pipefail
tarnovit=$1 settings_tool=$2
. "$(dirname "$0")/page-lib.sh"
command -v prometheus >/dev/null || fail "prometheus is not installed (scripts/deps.sh)"

prom_pid=
stop_prometheus() {
    [ -n "$prom_pid" ] && kill "$prom_pid" 2>/dev/null && wait "$prom_pid" 2>/dev/null || true
    page_cleanup
}
trap stop_prometheus EXIT

page_setup "$settings_tool"
page_log 70.0 70.0
# A token on loopback too: Prometheus meets the same access rules as a phone.
token=0123456789abcdef0123456789abcdef
printf '%s\n' "$token" >"$dir/token"
chmod 600 "$dir/token"
page_start "$tarnovit" --http 127.0.0.1:0 --http-token-file "$dir/token"
wait_for '"running":true' -H "Authorization: Bearer $token" "$url/state.json" || fail "the system is not running"
[ "$(curl -s -o /dev/null -w '%{http_code}' "$url/metrics")" = 401 ] || fail "/metrics without the token is not 401"
curl -s -H "Authorization: Bearer $token" "$url/metrics" >"$dir/metrics.txt"
promtool check metrics <"$dir/metrics.txt" || fail "/metrics is not valid exposition text"

prom_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$dir/prometheus.yml" <<YML
global:
  scrape_interval: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: tarnovit
    metrics_path: /metrics
    authorization:
      credentials_file: $dir/token
    static_configs:
      - targets: ["${url#http://}"]
        labels:
          column: "колонна 1"
YML
prometheus --config.file="$dir/prometheus.yml" --storage.tsdb.path="$dir/tsdb" \
    --web.listen-address="127.0.0.1:$prom_port" >"$dir/prometheus.out" 2>&1 &
prom_pid=$!
api="http://127.0.0.1:$prom_port/api/v1"

# The reading the log gives, back through Prometheus.
page_log 70.5 72.25
query() { curl -s --max-time 5 -G "$api/query" --data-urlencode "query=$1"; }
for _ in $(seq 150); do
    query 'tarnovit_reading_celsius{reading="2",column="колонна 1"}' | grep -q '"72.25"' && break
    kill -0 "$prom_pid" 2>/dev/null || { cat "$dir/prometheus.out" >&2; fail "prometheus ended"; }
    sleep 0.2
done
query 'tarnovit_reading_celsius{reading="2",column="колонна 1"}' | grep -q '"72.25"' ||
    { query 'up'; cat "$dir/prometheus.out" >&2; fail "the reading 72.25 did not come back through Prometheus"; }
query 'tarnovit_running' | grep -q '"1"\]' || fail "tarnovit_running is not 1"
# A few more scrapes, so rate() has two samples.
sleep 3

# Every query of the dashboard, with its variables as Grafana fills them.
python3 - "$api" "$here/docs/grafana-dashboard.json" <<'PY' || fail "a dashboard query failed"
import json, sys, urllib.parse, urllib.request
api, path = sys.argv[1], sys.argv[2]
dash = json.load(open(path, encoding="utf-8"))
exprs = [t["expr"] for p in dash["panels"] for t in p.get("targets", [])]
var = dash["templating"]["list"][1]["query"]["query"]
assert var.startswith("label_values(")
bad = 0
for e in exprs:
    q = e.replace("$column", ".+").replace("$__rate_interval", "1m")
    r = json.load(urllib.request.urlopen(api + "/query?" + urllib.parse.urlencode({"query": q}), timeout=10))
    ok = r.get("status") == "success"
    print(("ok   " if ok else "FAIL ") + str(len(r.get("data", {}).get("result", []))) + " series: " + e)
    bad += not ok
# The variable's own query: the column label the scrape config set.
r = json.load(urllib.request.urlopen(api + "/label/column/values", timeout=10))
assert "колонна 1" in r["data"], r
sys.exit(1 if bad else 0)
PY
page_stop
echo "prometheus: ok"
