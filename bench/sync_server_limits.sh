#!/usr/bin/env bash
# The sync server's limits under attack, on the real server run from the command line:
#   1. the worst POST /api/sync the limits still accept: what it adds to responses.json and to
#      the server's memory (resident and peak), and how long the next requests then take;
#   2. a legitimate GET while 1,100 idle connections are held against a server limited to
#      1,024 open files (the usual desktop limit).
# Usage: bench/sync_server_limits.sh   (build/sync_server_standalone must exist)
# Targets: the worst POST adds at most ~30 MB to disk and memory; the GET among idlers < 1 s.
set -euo pipefail
cd "$(dirname "$0")/.."
server_bin=$PWD/build/sync_server_standalone
work=$(mktemp -d)
pid=
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the server ($@ before it: a wrapper such as prlimit) over a fresh data folder; sets $pid and $port.
start_server() {
  rm -rf "$work/data" && mkdir -p "$work/data"
  : >"$work/port"
  "$@" "$server_bin" --data-dir "$work/data" --port 0 >"$work/port" 2>"$work/server.log" &
  pid=$!
  while [ ! -s "$work/port" ]; do
    kill -0 "$pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.01
  done
  port=$(cat "$work/port")
}
stop_server() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }
kib() { awk -v f="$1" '$1 == f":" {print $2}' "/proc/$pid/status"; }
post() { curl -sS -o "$work/reply" -w '%{http_code} %{time_total}' -H 'Content-Type: application/json' --data-binary @"$1" "http://127.0.0.1:$port/api/sync"; }

# Bodies of at most 2 MiB, each shaped to make the most of one limit.
python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def nest(levels, inner):
    value = inner
    for _ in range(levels - 1):
        value = [value]
    return value
bodies = {
    # the most records a sync may carry, each as small as a record can be
    "50000-empty-records": [{}] * 50_000,
    # values at the deepest level allowed, each record just under 64 KiB once indented
    "deep-values-at-64KiB": [{"probeV2": nest(8, [0] * 2_700)}] * 370,
    # both free-form members nested 8 levels and empty, as many records as fit
    "empty-8-level-values": [{"probeV2": nest(8, []), "dimension_weights": nest(8, [])}] * 29_000,
}
for name, records in bodies.items():
    text = json.dumps({"responses": records}, separators=(",", ":"))
    assert len(text) <= 2 * 1024 * 1024, (name, len(text))
    open(f"{work}/{name}.json", "w").write(text)
open(f"{work}/one.json", "w").write('{"responses":[{"probe_id":"pb_4_01","value":0.5}]}')
PY

printf 'load average before the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
for name in 50000-empty-records deep-values-at-64KiB empty-8-level-values; do
  start_server
  rss_before=$(kib VmRSS)
  read -r code seconds <<<"$(post "$work/$name.json")"
  [ "$code" = 200 ] || { echo "$name: answered $code: $(head -c 300 "$work/reply")" >&2; exit 1; }
  file=$(stat -c %s "$work/data/responses.json")
  rss_after=$(kib VmRSS)
  peak=$(kib VmHWM)
  status=$(curl -sS -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/api/status")
  next=$(curl -sS -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/api/probe/next")
  read -r _ one <<<"$(post "$work/one.json")"
  printf '%-22s body %7d B: took %6.0f ms; responses.json +%5.1f MB; resident +%5.1f MB (peak %5.1f MB);' \
    "$name" "$(stat -c %s "$work/$name.json")" "$(awk -v s="$seconds" 'BEGIN{print s*1000}')" \
    "$(awk -v b="$file" 'BEGIN{print b/1e6}')" "$(awk -v a="$rss_after" -v b="$rss_before" 'BEGIN{print (a-b)/1000}')" \
    "$(awk -v p="$peak" 'BEGIN{print p/1000}')"
  printf ' next: status %.1f ms, probe/next %.1f ms, one-record sync %.1f ms\n' \
    "$(awk -v s="$status" 'BEGIN{print s*1000}')" "$(awk -v s="$next" 'BEGIN{print s*1000}')" "$(awk -v s="$one" 'BEGIN{print s*1000}')"
  stop_server
done

# 1,100 idle connections held by another process, then one legitimate GET.
start_server prlimit --nofile=1024:1024 --
python3 - "$port" >"$work/holder.out" <<'PY' &
import resource, socket, sys, time
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, max(4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1])))
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(1100)]
print("held", flush=True)
time.sleep(60)
PY
holder=$!
while ! grep -q held "$work/holder.out" 2>/dev/null; do sleep 0.05; done
for _ in 1 2 3 4 5; do
  curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' --max-time 15 "http://127.0.0.1:$port/api/status"
done | awk '{ if ($1 != 200) bad++; t = $2 * 1000; if (t > worst) worst = t; sum += t }
  END { printf "GET /api/status while 1,100 idle connections are held (server limited to 1,024 files): mean %.1f ms, worst %.1f ms over 5 (target < 1000 ms; ratio %.3f)%s\n",
        sum / NR, worst, worst / 1000, bad ? ", " bad " not answered 200" : "" }'
