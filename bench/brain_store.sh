#!/usr/bin/env bash
# The brain store at a heavy user's size (10,000 memories with content and 768-dimension
# embeddings, about 100 MB): each operation the extension calls at a sync, timed as a whole
# bridge request (a fresh helper process, as the browser starts one), against floors measured
# in the same run and against Python's json module as a peer. Reads go by the index beside the
# store (canonical.index); the first read after another program changed the store scans it.
# Usage: bench/brain_store.sh [runs=9] [memories=10000]   (build/orvane-helper must exist)
# BENCH_OUT: where the store and the requests go (default bench/out). BASELINE_HELPER: a build
# of the helper from before the index, to time "today's full scan" against.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
memories=${2:-10000}
out=${BENCH_OUT:-bench/out}
mkdir -p "$out"
out=$(cd "$out" && pwd)
brain="$out/brain"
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
write("req-ping.json", {"id": 0, "method": "ping"})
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

# measure NAME ARGS...: sets NAME_ms, NAME_kb, NAME_cpu and NAME_reply_ms (until the reply
# arrived, where NAME_ms runs to the process's end) from the driver (a failed run ends the script).
measure() {
  local name=$1 result
  shift
  result=$("$out/brain_driver" "$@")
  read -r "${name}_ms" "${name}_kb" "${name}_cpu" "${name}_reply_ms" <<<"$result"
}
"$out/brain_driver" run 3 cat "$store" >/dev/null  # warm the page cache
index="$brain/canonical.index"
# index_state: "trusted" when canonical.index describes canonical.json as it is now and was
# written after its last change (what a read checks before it goes by it).
index_state() {
  python3 - "$store" "$index" <<'EOF2'
import os, struct, sys
store, index = sys.argv[1], sys.argv[2]
try:
    head = open(index, "rb").read(27 + 24 + 48)
except OSError:
    print("missing"); sys.exit()
if len(head) < 99 or not head.startswith(b"orvane-brain-index\n"):
    print("damaged"); sys.exit()
dev, ino, size, ms, mn, cs, cn, rs, rn = struct.unpack("<QQQqqqqqq", head[27:99])
st = os.stat(store)
same = (dev, ino, size, ms * 10**9 + mn, cs * 10**9 + cn) == (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
settled = max(ms * 10**9 + mn, cs * 10**9 + cn) < rs * 10**9 + rn
print("trusted" if same and settled else "stale")
EOF2
}
"$out/brain_driver" frame 1 "$out/req-status.json" "${bridge[@]}" >/dev/null  # the first read indexes the store
[ "$(index_state)" = trusted ] || { echo "the first read left no trusted index: $(index_state)" >&2; exit 1; }
measure cat run "$runs" cat "$store"
measure write write "$runs" "$store"
measure ping frame "$runs" "$out/req-ping.json" "${bridge[@]}"
measure status frame "$runs" "$out/req-status.json" "${bridge[@]}"
measure keys frame "$runs" "$out/req-keys.json" "${bridge[@]}"
measure pull frame "$runs" "$out/req-pull.json" "${bridge[@]}"
# Another program touches the store before each read: the read scans it and indexes it again.
BRAIN_DRIVER_BEFORE="touch '$store'" measure changed frame "$runs" "$out/req-status.json" "${bridge[@]}"
if [ -n "${BASELINE_HELPER:-}" ]; then
  measure baseline frame "$runs" "$out/req-status.json" "$BASELINE_HELPER" chrome-extension://benchbenchbenchbenchbenchbenchbe/
fi
# Pushes, each followed by a look at whether the index it left can be trusted at once.
trusted_after_push=0
push_ms_all=() push_reply_all=()
for ((i = 0; i < runs; i++)); do
  measure push_one frame 1 "$out/req-push.json" "${bridge[@]}"
  push_ms_all+=("$push_one_ms")
  push_reply_all+=("$push_one_reply_ms")
  push_kb=$push_one_kb
  [ "$(index_state)" = trusted ] && trusted_after_push=$((trusted_after_push + 1))
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
push_ms=$(median "${push_ms_all[@]}")
push_reply_ms=$(median "${push_reply_all[@]}")
# Each save a new title: the same one again would be answered as already saved, filing nothing.
BRAIN_DRIVER_BEFORE="n=\$(cat '$out/save-n' 2>/dev/null || echo 0); echo \$((n + 1)) >'$out/save-n'; \
sed -i \"s/Bench chat[^\\\"]*/Bench chat \$n/\" '$out/req-save.json'" measure save line "$runs" "$out/req-save.json" "$helper" --mcp
peer_runs=$(( runs < 3 ? runs : 3 ))
measure py_load run "$peer_runs" python3 -c "$peer_load" "$store"
measure py_push run "$peer_runs" python3 -c "$peer_push" "$store"
rm -f "$store.floor" "$store.peer"

ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
mb=$(awk "BEGIN{printf \"%.1f\", $size/1048576}")
size_kb=$(( size / 1024 ))
floors=$(awk "BEGIN{printf \"%.1f\", $cat_ms+$write_ms}")
printf 'store: %s MB, %d memories; medians of %d runs (Python peer: %d); figures from a shared, noisy machine\n' "$mb" "$memories" "$runs" "$peer_runs"
printf 'floors: read (cat) %s ms (CPU %s ms); write+fsync+rename %s ms; a bridge process answering ping %s ms (peak %s KiB)\n' \
  "$cat_ms" "$cat_cpu" "$write_ms" "$ping_ms" "$ping_kb"
printf 'peer: python json.load %s ms; load+dump+fsync+rename %s ms\n' "$py_load_ms" "$py_push_ms"
slowest=0 slowest_op=
for op in status keys pull; do
  ms_var=${op}_ms kb_var=${op}_kb
  printf '%-12s %7s ms  %5s x ping (target <= 3)  %5s x cat (target <= 0.25)  %6s x faster than python  peak %6s KiB = %5s x file\n' \
    "brain$op" "${!ms_var}" "$(ratio "${!ms_var}" "$ping_ms")" "$(ratio "${!ms_var}" "$cat_ms")" "$(ratio "$py_load_ms" "${!ms_var}")" \
    "${!kb_var}" "$(ratio "${!kb_var}" "$size_kb")"
  if awk "BEGIN{exit !(${!ms_var} > $slowest)}"; then slowest=${!ms_var} slowest_op=brain$op; fi
done
printf 'slowest read: %s %s ms = %s x ping (target <= 3), %s x cat (target <= 0.25)\n' \
  "$slowest_op" "$slowest" "$(ratio "$slowest" "$ping_ms")" "$(ratio "$slowest" "$cat_ms")"
if [ -n "${BASELINE_HELPER:-}" ]; then
  printf 'first read after an outside change: %s ms; today'"'"'s full scan (baseline helper) %s ms: %s x (target <= 1)\n' \
    "$changed_ms" "$baseline_ms" "$(ratio "$changed_ms" "$baseline_ms")"
  # The index a scan leaves is written after the reply: the browser has its answer sooner than
  # the process ends.
  printf 'first read after an outside change, until the reply arrives: %s ms; baseline %s ms: %s x (target <= 1)\n' \
    "$changed_reply_ms" "$baseline_reply_ms" "$(ratio "$changed_reply_ms" "$baseline_reply_ms")"
else
  printf 'first read after an outside change: %s ms (set BASELINE_HELPER to compare with a build from before the index)\n' "$changed_ms"
fi
# A push indexes the file it saved after its reply: the browser has its answer at the first
# figure, the process ends at the second.
printf '%-12s %7s ms until the reply  %5s x (read floor + write floor = %s ms; target <= 1.5)  %5s x faster than python push  peak %4s x file\n' \
  brainPush "$push_reply_ms" "$(ratio "$push_reply_ms" "$floors")" "$floors" "$(ratio "$py_push_ms" "$push_reply_ms")" "$(ratio "$push_kb" "$size_kb")"
printf '%-12s %7s ms to the end of the process, its index written: %s x the floors\n' brainPush "$push_ms" "$(ratio "$push_ms" "$floors")"
printf 'index trusted right after a push (the next read needs no scan): %d of %d pushes\n' "$trusted_after_push" "$runs"
printf '%-12s %7s ms until the reply  %5s x (read floor + write floor)  %5s x faster than python push  peak %4s x file; %s ms to the end\n' \
  save_chat "$save_reply_ms" "$(ratio "$save_reply_ms" "$floors")" "$(ratio "$py_push_ms" "$save_reply_ms")" "$(ratio "$save_kb" "$size_kb")" "$save_ms"
