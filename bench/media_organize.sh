#!/usr/bin/env bash
# Media organizer: a 20,000-file tree (2,000 tagged audio files, identical groups, same-size
# files that differ, pseudo-media files); the inventory request against its essential costs
# measured alone, the duplicate pass against jdupes/rdfind/fdupes (warm, and cold: the page
# cache dropped before each run of either tool, which needs root), its rescans with the hash
# cache (tree unchanged, and 1% of the files changed), hashing throughput against `openssl
# speed`, and a 5,000-operation apply and its undo.
# Usage: bench/media_organize.sh [work-dir]   (build/orvane-helper must exist; ~4 GB of disk)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-/tmp/orvane-media-bench}
out=bench/out
mkdir -p "$out" "$work"
repo=$PWD

cmake --build build --target media_bench >/dev/null
ln -sf "$repo/build/media_bench" "$out/media_bench"  # runs from build/, beside the tag module

tree=$work/tree
if [ ! -f "$work/tree.done" ]; then
  rm -rf "$tree"
  python3 bench/media_tree.py "$tree" >/dev/null
  touch "$work/tree.done"
fi
find "$tree" -type f -exec cat {} + >/dev/null  # warm the page cache

# Median of three runs of a command whose output starts with seconds.
median3() { for _ in 1 2 3; do "$@" | awk '{print $1}'; done | sort -n | sed -n 2p; }

walk=$(median3 "$out/media_bench" walk "$tree")
tags=$(median3 "$out/media_bench" tags "$tree")
dups=$(median3 "$out/media_bench" dups "$tree")
dups1=$(median3 "$out/media_bench" dups "$tree" 1)
"$out/media_bench" tags "$tree" | sed 's/^/  tags: /'
"$out/media_bench" dups "$tree" | sed 's/^/  duplicate pass: /'

timed() {  # one run: wall seconds, then processor seconds
  /usr/bin/time -f '%e %U %S' "$@" >/dev/null 2>"$work/time.txt" || true
  tail -1 "$work/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
}
peer_time() {  # median of three warm runs: wall seconds, then processor seconds
  for _ in 1 2 3; do timed "$@"; done | sort -n | sed -n 2p
}
ratio() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
peers=()
command -v jdupes >/dev/null && peers+=("jdupes $(peer_time jdupes -r -q "$tree")")
command -v rdfind >/dev/null && peers+=("rdfind $(cd "$work" && peer_time rdfind -dryrun true -outputname "$work/rdfind.txt" "$tree")")
command -v fdupes >/dev/null && peers+=("fdupes $(peer_time fdupes -r -q "$tree")")
fastest=$(printf '%s\n' "${peers[@]}" | sort -k2 -n | head -1 | awk '{print $1, $2}')
# The same pass as its own process, for its processor time next to the peers'.
ours_cpu=$(peer_time "$out/media_bench" dups "$tree" | awk '{print $2}')

# Against jdupes, each as a process with its own walk, in turns on the same tree: warm, then
# cold (page cache dropped before every run of either), then rescans with the hash cache.
cache=$work/media-hash-cache
rm -f "$cache"
warm_ours=$(peer_time "$out/media_bench" dups-cached "$tree" "$work/first-cache" fresh)
warm_jdupes=$(peer_time jdupes -r -q "$tree")
cold_ours=none
if (sync && echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
  for _ in 1 2 3; do
    sync; echo 3 >/proc/sys/vm/drop_caches; timed jdupes -r -q "$tree" >>"$work/cold-jdupes.txt"
    sync; echo 3 >/proc/sys/vm/drop_caches; timed "$out/media_bench" dups-cached "$tree" "$work/first-cache" fresh >>"$work/cold-ours.txt"
  done
  cold_jdupes=$(sort -n "$work/cold-jdupes.txt" | sed -n 2p)
  cold_ours=$(sort -n "$work/cold-ours.txt" | sed -n 2p)
  rm -f "$work/cold-jdupes.txt" "$work/cold-ours.txt"
  find "$tree" -type f -exec cat {} + >/dev/null
fi
"$out/media_bench" dups-cached "$tree" "$cache" | sed 's/^/  first scan with a cache: /'
rescan=$(peer_time "$out/media_bench" dups-cached "$tree" "$cache")
"$out/media_bench" dups-cached "$tree" "$cache" | sed 's/^/  rescan: /'
# 1% of the files changed before each run (the second change of a seed puts the bytes back).
changed=$(for seed in 1 1 2; do
  python3 bench/media_change.py "$tree" "$seed" >/dev/null
  timed "$out/media_bench" dups-cached "$tree" "$cache"
done | sort -n | sed -n 2p)
python3 bench/media_change.py "$tree" 2 >/dev/null

# Hashing throughput on one core against OpenSSL's own figure for 16 KiB blocks.
big=$work/hash-256MiB.bin
[ -f "$big" ] || head -c 268435456 /dev/urandom >"$big"
cat "$big" >/dev/null
sha=$(for _ in 1 2 3; do "$out/media_bench" sha "$big" | awk '{print $1}'; done | sort -n | tail -1)
openssl_sha=$(openssl speed -evp sha256 -seconds 2 2>/dev/null | awk '/^sha256/{v=$NF; sub(/k$/,"",v); printf "%.3f", v*1000/1e9}')

# The whole request through the bridge, job and result files in the work folder.
export TMPDIR=$work/tmp XDG_DATA_HOME=$work/data
mkdir -p "$TMPDIR"
# A first scan each time (no hash cache), then rescans with it.
inventory=$(for _ in 1 2 3; do
  rm -f "$XDG_DATA_HOME/com.kestrineproject.helper/media-hash-cache"
  python3 bench/media_request.py build/orvane-helper mediaInventory "{\"path\":\"$tree\",\"max\":50000}" | awk '{print $1}'
done | sort -n | sed -n 2p)
inventory_rescan=$(median3 python3 bench/media_request.py build/orvane-helper mediaInventory "{\"path\":\"$tree\",\"max\":50000}")
python3 bench/media_request.py build/orvane-helper mediaInventoryJob '{}' | sed 's/^[^ ]* /  job: /'

# 5,000 moves into a library on the same volume, then the undo that puts them back.
lib=$work/library
rm -rf "$lib"
python3 bench/media_plan.py "$tree/Other" "$lib" 5000 >"$work/plan.json"
apply=$(python3 bench/media_request.py build/orvane-helper mediaApply "@$work/plan.json" | awk '{print $1}')
python3 bench/media_request.py build/orvane-helper mediaApplyResult '{}' | sed 's/^[^ ]* /  apply: /'
undo=$(python3 bench/media_request.py build/orvane-helper mediaUndo '{}' | tee "$work/undo.txt" | awk '{print $1}')
sed 's/^[^ ]* /  undo: /' "$work/undo.txt"

essential=$(awk "BEGIN{print $walk + $tags + $dups}")
printf 'walk %.3f s, tags %.3f s, duplicate pass %.3f s (one thread %.3f s)\n' "$walk" "$tags" "$dups" "$dups1"
printf 'peers (warm, median of 3; wall s, processor s): %s\n' "$(printf '%s; ' "${peers[@]}")"
printf 'processor time of the duplicate pass (with its walk): %s s\n' "$ours_cpu"
printf 'duplicate pass vs fastest peer (%s s): ratio %s (target <= 1.0)\n' "$fastest" \
  "$(awk "BEGIN{printf \"%.2f\", $dups / ${fastest##* }}")"
printf 'SHA-256 one core (processor time): %s GB/s, openssl speed %s GB/s, ratio %s (target <= 1.5)\n' "$sha" "$openssl_sha" \
  "$(awk "BEGIN{printf \"%.2f\", $openssl_sha / $sha}")"
printf 'duplicate pass as a process vs jdupes, warm (wall s, processor s): %s vs %s: wall ratio %s (target <= 0.8), processor ratio %s (target <= 1.0)\n' \
  "$warm_ours" "$warm_jdupes" "$(ratio ${warm_ours% *} ${warm_jdupes% *})" "$(ratio ${warm_ours#* } ${warm_jdupes#* })"
if [ "$cold_ours" != none ]; then
  printf 'duplicate pass as a process vs jdupes, cold (wall s, processor s): %s vs %s: wall ratio %s (target <= 0.8), processor ratio %s (target <= 1.0)\n' \
    "$cold_ours" "$cold_jdupes" "$(ratio ${cold_ours% *} ${cold_jdupes% *})" "$(ratio ${cold_ours#* } ${cold_jdupes#* })"
else
  echo 'cold runs skipped: the page cache cannot be dropped (needs root)'
fi
printf 'rescan with the hash cache, unchanged tree: %s s, ratio to jdupes warm wall %s (target <= 0.1)\n' "${rescan% *}" \
  "$(ratio ${rescan% *} ${warm_jdupes% *})"
printf 'rescan with the hash cache, 1%% of files changed: %s s, ratio %s (target <= 0.2)\n' "${changed% *}" \
  "$(ratio ${changed% *} ${warm_jdupes% *})"
printf 'mediaInventory request (first scan) %.3f s vs walk+tags+duplicates %.3f s: ratio %s (target <= 1.5); rescan %.3f s\n' \
  "$inventory" "$essential" "$(awk "BEGIN{printf \"%.2f\", $inventory / $essential}")" "$inventory_rescan"
printf 'mediaApply of 5,000 moves %.3f s, mediaUndo %.3f s\n' "$apply" "$undo"
