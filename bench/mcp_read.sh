#!/usr/bin/env bash
# The tool server's read tools on the brain store of a heavy user (the store of
# bench/brain_store.sh: 10,000 memories with content and 768-dimension embeddings, about 100 MB),
# each call a whole tool-server process as an assistant client starts one: search_brain against
# `grep -c -F -i` of the same query over the store file (target <= 1.5 x), read_memory and
# recent_memories against a tool-server process answering "ping" (target <= 2 x). Reads go by the
# store's index, which the first read leaves. Each figure is given as wall time and as the CPU
# time of the process: on a busy machine the wall time is mostly waiting for a core.
# Usage: bench/mcp_read.sh [runs=9] [memories=10000]   (build/orvane-helper must exist)
# BENCH_OUT: where the store and the requests go (default bench/out; the store is kept there
# under mcp_read/ and made again only for another number of memories).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
memories=${2:-10000}
out=${BENCH_OUT:-bench/out}/mcp_read
mkdir -p "$out/brain"
out=$(cd "$out" && pwd)
brain="$out/brain"
store="$brain/canonical.json"
cc -O2 -o "$out/brain_driver" bench/brain_driver.c
helper="$PWD/build/orvane-helper"
export ORVANE_BRAIN_DIR="$brain"

# The generator is deterministic and slow, and nothing here writes the store: keep it.
if [ ! -f "$store" ] || [ "$(cat "$out/memories" 2>/dev/null)" != "$memories" ]; then
  rm -f "$brain"/canonical.*
  python3 bench/brain_store_gen.py "$store" "$memories"
  echo "$memories" >"$out/memories"
fi
size=$(stat -c %s "$store")

# Queries: a word in nearly every memory, two words with accents (any case), a word in none
# (the whole store is looked at), and a memory's id to read (the one with the longest content).
python3 - "$store" "$out" <<'EOF2'
import json, sys
store, out = sys.argv[1], sys.argv[2]
doc = json.load(open(store, encoding="utf-8"))
contents = doc["stores"]["archive_content"]
longest = max(contents, key=lambda key: len(contents[key]["content"]))
def write(name, value):
    with open(f"{out}/{name}", "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
def call(name, arguments):
    return {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": arguments}}
write("req-ping.json", {"jsonrpc": "2.0", "id": 1, "method": "ping"})
write("req-read.json", call("read_memory", {"id": longest}))
write("req-recent.json", call("recent_memories", {"limit": 10}))
for i, query in enumerate(["embedding", "CAFÉ Résumé", "zyzzyva"]):
    write(f"req-search-{i}.json", call("search_brain", {"query": query}))
    with open(f"{out}/query-{i}", "w", encoding="utf-8") as f:
        f.write(query)
EOF2

# measure NAME ARGS...: sets NAME_ms and NAME_cpu (medians) from the driver.
measure() {
  local name=$1 result
  shift
  result=$("$out/brain_driver" "$@")
  read -r "${name}_ms" _ "${name}_cpu" _ <<<"$result"
}
"$out/brain_driver" run 3 cat "$store" >/dev/null  # warm the page cache
"$out/brain_driver" line 1 "$out/req-recent.json" "$helper" --mcp >/dev/null  # the first read indexes the store
[ -f "$brain/canonical.index" ] || { echo "the first read left no index" >&2; exit 1; }

ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
measure ping line "$runs" "$out/req-ping.json" "$helper" --mcp
measure read line "$runs" "$out/req-read.json" "$helper" --mcp
measure recent line "$runs" "$out/req-recent.json" "$helper" --mcp
printf 'store: %s MB, %d memories; medians of %d runs, each a whole process; figures from a shared, noisy machine\n' \
  "$(awk "BEGIN{printf \"%.1f\", $size/1048576}")" "$memories" "$runs"
printf 'floor: a tool server answering ping %s ms (CPU %s ms)\n' "$ping_ms" "$ping_cpu"
for op in read recent; do
  ms_var=${op}_ms cpu_var=${op}_cpu
  name=$([ "$op" = read ] && echo read_memory || echo recent_memories)
  printf '%-16s %8s ms (CPU %s ms)  %5s x ping (target <= 2; CPU %s x)\n' "$name" "${!ms_var}" "${!cpu_var}" \
    "$(ratio "${!ms_var}" "$ping_ms")" "$(ratio "${!cpu_var}" "$ping_cpu")"
done
for i in 0 1 2; do
  query=$(cat "$out/query-$i")
  measure search line "$runs" "$out/req-search-$i.json" "$helper" --mcp
  # grep answers 1 when nothing matches: that is a result, not a failure.
  measure grep run "$runs" sh -c 'grep -c -F -i -e "$1" "$2" >/dev/null; [ $? -le 1 ]' grep "$query" "$store"
  printf 'search_brain %-14s %8s ms (CPU %s ms)  grep -c -F -i %8s ms (CPU %s ms)  %5s x grep (target <= 1.5; CPU %s x)\n' \
    "\"$query\"" "$search_ms" "$search_cpu" "$grep_ms" "$grep_cpu" "$(ratio "$search_ms" "$grep_ms")" "$(ratio "$search_cpu" "$grep_cpu")"
done
