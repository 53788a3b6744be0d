#!/usr/bin/env bash
# Media organizer: a 20,000-file tree (2,000 tagged audio files, identical groups, same-size
# files that differ, pseudo-media files); the inventory request against its essential costs
# measured alone, the duplicate pass against jdupes/rdfind/fdupes, hashing throughput against
# `openssl speed`, and a 5,000-operation apply and its undo. Warm cache throughout.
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

peer_time() {  # median of three warm runs: wall seconds, then processor seconds
  for _ in 1 2 3; do
    /usr/bin/time -f '%e %U %S' "$@" >/dev/null 2>"$work/time.txt" || true
    tail -1 "$work/time.txt" | awk '{printf "%s %.2f\n", $1, $2 + $3}'
  done | sort -n | sed -n 2p
}
peers=()
command -v jdupes >/dev/null && peers+=("jdupes $(peer_time jdupes -r -q "$tree")")
command -v rdfind >/dev/null && peers+=("rdfind $(cd "$work" && peer_time rdfind -dryrun true -outputname "$work/rdfind.txt" "$tree")")
command -v fdupes >/dev/null && peers+=("fdupes $(peer_time fdupes -r -q "$tree")")
fastest=$(printf '%s\n' "${peers[@]}" | sort -k2 -n | head -1 | awk '{print $1, $2}')
# The same pass as its own process, for its processor time next to the peers'.
ours_cpu=$(peer_time "$out/media_bench" dups "$tree" | awk '{print $2}')

# Hashing throughput on one core against OpenSSL's own figure for 16 KiB blocks.
big=$work/hash-256MiB.bin
[ -f "$big" ] || head -c 268435456 /dev/urandom >"$big"
cat "$big" >/dev/null
sha=$(for _ in 1 2 3; do "$out/media_bench" sha "$big" | awk '{print $1}'; done | sort -n | tail -1)
openssl_sha=$(openssl speed -evp sha256 -seconds 2 2>/dev/null | awk '/^sha256/{v=$NF; sub(/k$/,"",v); printf "%.3f", v*1000/1e9}')

# The whole request through the bridge, job and result files in the work folder.
export TMPDIR=$work/tmp
mkdir -p "$TMPDIR"
inventory=$(median3 python3 bench/media_request.py build/orvane-helper mediaInventory "{\"path\":\"$tree\",\"max\":50000}")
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
printf 'mediaInventory request %.3f s vs walk+tags+duplicates %.3f s: ratio %s (target <= 1.5)\n' "$inventory" "$essential" \
  "$(awk "BEGIN{printf \"%.2f\", $inventory / $essential}")"
printf 'mediaApply of 5,000 moves %.3f s, mediaUndo %.3f s\n' "$apply" "$undo"
