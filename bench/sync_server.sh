#!/usr/bin/env bash
# Loopback sync API throughput and sync latency, on the real server run from the command line.
# Usage: bench/sync_server.sh [seconds-per-read-run] [sync-samples]
#   (build/sync_server_standalone must exist: it is built with the tests, tests/support)
# Targets: reads >= 30,000 requests/s with p99 < 10 ms (wrk on the same machine);
#          POST /api/sync of one record with 100,000 stored responses < 300 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
samples=${2:-20}
server_bin=build/sync_server_standalone
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the server on a free port over data folder $1; sets $pid and $port, and $startup to
# the seconds from start to listening (which includes loading responses.json).
start_server() {
  local started=$(date +%s.%N)
  "$server_bin" --data-dir "$1" --port 0 >"$work/port" 2>"$work/server.log" &
  pid=$!
  while [ ! -s "$work/port" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.01
  done
  port=$(cat "$work/port")
  startup=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN{printf "%.3f", b-a}')
}
stop_server() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; : >"$work/port"; }

# CPU ticks (user + system) the server has used so far.
server_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }

# wrk summary: "requests/s p99-ms server-cpu-us-per-request"
read_run() {
  local before=$(server_ticks) hz=$(getconf CLK_TCK)
  wrk -t1 -c32 -d"${seconds}s" --latency "http://127.0.0.1:$port$1" >"$work/wrk.out"
  local used=$(( $(server_ticks) - before ))
  awk -v used="$used" -v hz="$hz" '
    /requests in/ { n = $1 }
    /Requests\/sec:/ { rps = $2 }
    / 99%/ { v = $2; if (v ~ /us$/) { sub(/us$/, "", v); v /= 1000 } else if (v ~ /ms$/) { sub(/ms$/, "", v) } else if (v ~ /s$/) { sub(/s$/, "", v); v *= 1000 } p99 = v }
    END { printf "%d %.2f %.1f", rps, p99, used / hz * 1e6 / n }' "$work/wrk.out"
}

mkdir -p "$work/empty"
start_server "$work/empty"
printf 'load average before the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
for path in /api/status /api/probe/next; do
  read -r rps p99 cpu <<<"$(read_run "$path")"
  printf 'GET %-16s %8d req/s  p99 %6.2f ms  server CPU %5.1f us/request   (targets: >= 30000 req/s, p99 < 10 ms; ratios %.2f and %.2f)\n' \
    "$path" "$rps" "$p99" "$cpu" "$(awk -v r="$rps" 'BEGIN{print r/30000}')" "$(awk -v p="$p99" 'BEGIN{print p/10}')"
done
stop_server

# 100,000 stored responses shaped like the extension's answers.
mkdir -p "$work/full"
python3 - "$work/full/responses.json" <<'PY'
import json, sys
records = []
for i in range(100_000):
    d = [4, 5, 8, 10, 17, 29, 42, 89, 109, 127][i % 10]
    n = i % 12 + 1
    records.append({
        "probe_id": f"pb_{d}_{n:02d}", "probe_text": "A statement of about the usual length shown to the user for an answer.",
        "probe_category": "epistemology", "probe_source": "newtab", "value": (i % 7) / 6, "skipped": False,
        "confidence": i % 5, "created_at": "2026-12-14T08:57:31.123+00:00",
        "probeV2": {"pair_id": f"p{d}_{(n + 1) // 2}", "orientation": "canonical", "frame_type": "standard"},
        "primary_dim": d, "dimension_weights": None, "pair_position": 1 + i % 2})
with open(sys.argv[1], "w") as f:
    json.dump(records, f, indent=2)
PY
size=$(stat -c %s "$work/full/responses.json")
echo 'store: 100,000 records, 60 of the 120 probes answered (the next probe comes from an index kept as records arrive)'
start_server "$work/full"
printf 'start-up with 100,000 stored responses (%d MB file): %.0f ms to listening\n' "$((size / 1000000))" "$(awk -v s="$startup" 'BEGIN{print s*1000}')"
body='{"responses":[{"probe_id":"pb_4_01","value":0.5,"probeV2":{"pair_id":"p4_1"}}]}'
for _ in $(seq "$samples"); do
  curl -sS -o /dev/null -w '%{time_total}\n' -H 'Content-Type: application/json' --data-binary "$body" \
    "http://127.0.0.1:$port/api/sync"
done | sort -n | awk -v n="$samples" '
  { t[NR] = $1 * 1000 }
  END { printf "POST /api/sync of one record at 100,000 stored: median %.1f ms, max %.1f ms over %d syncs (target < 300 ms; ratio %.2f)\n",
        t[int((n + 1) / 2)], t[n], n, t[n] / 300 }'
read -r rps p99 cpu <<<"$(seconds=5 read_run /api/status)"
printf 'GET /api/status with 100,000 stored: %d req/s, p99 %.2f ms, server CPU %.1f us/request\n' "$rps" "$p99" "$cpu"
read -r rps p99 cpu <<<"$(seconds=5 read_run /api/probe/next)"
printf 'GET /api/probe/next with 100,000 stored: %d req/s, p99 %.2f ms, server CPU %.1f us/request\n' "$rps" "$p99" "$cpu"
