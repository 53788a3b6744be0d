#!/usr/bin/env bash
# The brain store at a heavy user's size (10,000 memories with content and 768-dimension
# embeddings, about 100 MB): each operation the extension calls at a sync, timed as a whole
# bridge request (a fresh helper process, as the browser starts one), against floors measured
# in the same run and against Python's json module as a peer.
# Usage: bench/brain_store.sh [runs=9] [memories=10000]   (build/orvane-helper must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
memories=${2:-10000}
out=bench/out
brain="$PWD/$out/brain"
store="$brain/canonical.json"
mkdir -p "$brain"
cc -O2 -o "$out/brain_driver" bench/brain_driver.c
helper="$PWD/build/orvane-helper"
bridge=("$helper" chrome-extension://benchbenchbenchbenchbenchbenchbe/)
export ORVANE_BRAIN_DIR="$brain"

# A fresh store each run: pushes and saves below grow it.
python3 bench/brain_store_gen.py "$store" "$memories"
size=$(stat -c %s "$store")

python3 - "$store" "$out" <<'EOF'
import json, sys
store, out = sys.argv[1], sys.argv[2]
doc = json.load(open(store, encoding="utf-8"))
archive = sorted(doc["stores"]["archive"])
step = max(1, len(archive) // 100)
pull_keys = archive[::step][:100]
def write(name, value):
    with open(f"{out}/{name}", "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
write("req-status.json", {"id": 1, "method": "brainStatus"})
write("req-keys.json", {"id": 2, "method": "brainKeys", "args": {"store": "archive"}})
write("req-pull.json", {"id": 3, "method": "brainPull", "args": {"store": "archive", "keys": pull_keys}})
# Ten memories as the extension pushes them: item, content and embedding rows.
import random
rng = random.Random(7)
rows = {"archive": [], "archive_content": [], "embeddings": []}
for i in range(10):
    key = f"bench-{i:02d}"
    rows["archive"].append({"id": key, "title": f"bench memory {i}", "kind": "ai", "abstract": "x" * 200,
                            "tags": ["bench"], "created_at": "2026-01-01T00:00:00.000Z"})
    rows["archive_content"].append({"archive_id": key, "content": "word " * 600, "format": "markdown"})
    rows["embeddings"].append({"archive_id": key, "dim": 768, "model": "nomic-embed-text",
                               "vector": [round(rng.gauss(0, 0.05), 6) for _ in range(768)]})
write("req-push.json", {"id": 4, "method": "brainPush", "args": {"stores": rows}})
write("req-save.json", {"jsonrpc": "2.0", "id": 5, "method": "tools/call",
                        "params": {"name": "save_chat_to_brain",
                                   "arguments": {"title": "Bench chat", "content": "# Chat\n\n" + "some words " * 300}}})
EOF

peer_load='import json,sys; json.load(open(sys.argv[1], encoding="utf-8"))'
peer_push='import json,os,sys
p=sys.argv[1]; d=json.load(open(p, encoding="utf-8"))
t=p+".peer-tmp"
with open(t,"w",encoding="utf-8") as f:
    json.dump(d,f,ensure_ascii=False,separators=(",",":"),sort_keys=True); f.flush(); os.fsync(f.fileno())
os.rename(t,p+".peer")'

# measure NAME ARGS...: sets NAME_ms, NAME_kb and NAME_cpu from the driver (a failed run ends
# the script).
measure() {
  local name=$1 result
  shift
  result=$("$out/brain_driver" "$@")
  read -r "${name}_ms" "${name}_kb" "${name}_cpu" <<<"$result"
}
"$out/brain_driver" run 3 cat "$store" >/dev/null  # warm the page cache
measure cat run "$runs" cat "$store"
measure write write "$runs" "$store"
measure status frame "$runs" "$out/req-status.json" "${bridge[@]}"
measure keys frame "$runs" "$out/req-keys.json" "${bridge[@]}"
measure pull frame "$runs" "$out/req-pull.json" "${bridge[@]}"
measure push frame "$runs" "$out/req-push.json" "${bridge[@]}"
measure save line "$runs" "$out/req-save.json" "$helper" --mcp
peer_runs=$(( runs < 3 ? runs : 3 ))
measure py_load run "$peer_runs" python3 -c "$peer_load" "$store"
measure py_push run "$peer_runs" python3 -c "$peer_push" "$store"
rm -f "$store.floor" "$store.peer"

ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
mb=$(awk "BEGIN{printf \"%.1f\", $size/1048576}")
size_kb=$(( size / 1024 ))
push_budget=$(awk "BEGIN{printf \"%.1f\", 3*$cat_ms+$write_ms}")
printf 'store: %s MB, %d memories; medians of %d runs (Python peer: %d)\n' "$mb" "$memories" "$runs" "$peer_runs"
printf 'floors: read (cat) %s ms (CPU %s ms); write+fsync+rename %s ms\n' "$cat_ms" "$cat_cpu" "$write_ms"
printf 'peer: python json.load %s ms; load+dump+fsync+rename %s ms\n' "$py_load_ms" "$py_push_ms"
for op in status keys pull; do
  ms_var=${op}_ms kb_var=${op}_kb cpu_var=${op}_cpu
  printf '%-12s %7s ms  %5s x read floor (target <= 5; in CPU time %s x)  %5s x faster than python (target >= 5)  peak %4s x file (target < 2)\n' \
    "brain$op" "${!ms_var}" "$(ratio "${!ms_var}" "$cat_ms")" "$(ratio "${!cpu_var}" "$cat_cpu")" "$(ratio "$py_load_ms" "${!ms_var}")" \
    "$(ratio "${!kb_var}" "$size_kb")"
done
printf '%-12s %7s ms  %5s x (3 x read floor + write floor = %s ms; target <= 1)  %5s x faster than python (target >= 5)  peak %4s x file (target < 2)\n' \
  brainPush "$push_ms" "$(ratio "$push_ms" "$push_budget")" "$push_budget" "$(ratio "$py_push_ms" "$push_ms")" "$(ratio "$push_kb" "$size_kb")"
printf '%-12s %7s ms  %5s x (push budget as above)  %5s x faster than python push  peak %4s x file\n' \
  save_chat "$save_ms" "$(ratio "$save_ms" "$push_budget")" "$(ratio "$py_push_ms" "$save_ms")" "$(ratio "$save_kb" "$size_kb")"
