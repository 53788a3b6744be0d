#!/usr/bin/env bash
# One fileOps listing and one Desktop cleanup preview per bridge process, on folders of many
# files, against `ls -l` listing the same folder (which also stats every entry and sorts).
# Usage: bench/file_ops.sh [entries]   (build/orvane-helper must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
entries=${1:-10000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
home="$work/home"
mkdir -p "$home/Documents" "$home/Desktop"
(cd "$home/Documents" && seq -f 'File %g.TXT' 1 "$entries" | xargs -d '\n' touch && seq -f 'dir %g' 1 100 | xargs -d '\n' mkdir)
(cd "$home/Desktop" && seq -f 'shot %g.png' 1 "$entries" | xargs -d '\n' touch)

frame() {  # a native messaging frame holding $1
  python3 -c 'import struct,sys; b=sys.argv[1].encode(); sys.stdout.buffer.write(struct.pack("=I",len(b))+b)' "$1"
}
frame '{"id":1,"method":"fileOps","args":{"action":"list","path":"~/Documents"}}' >"$work/list.frame"
frame '{"id":1,"method":"cleanupDesktop","args":{"dryRun":true}}' >"$work/cleanup.frame"
helper="build/orvane-helper chrome-extension://benchbenchbenchbenchbenchbenchbe/"

cpu_ms() {  # mean processor time (user + system) of a command over 15 runs: steadier than wall
  # time on a shared machine
  hyperfine -N --warmup 3 --runs 15 --export-json "$work/t.json" "$1" >/dev/null 2>&1
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][0]; print("%.1f" % ((r["user"]+r["system"])*1000))' "$work/t.json"
}

ls_ms=$(cpu_ms "ls -l --time-style=full-iso $home/Documents")
list_ms=$(HOME=$home cpu_ms "sh -c '$helper < $work/list.frame > /dev/null'")
clean_ms=$(HOME=$home cpu_ms "sh -c '$helper < $work/cleanup.frame > /dev/null'")
printf 'list of %d entries: ls -l %s ms, fileOps list %s ms processor time, one process each, ratio %s\n' \
  $((entries + 100)) "$ls_ms" "$list_ms" "$(awk "BEGIN{printf \"%.2f\", $list_ms/$ls_ms}")"
printf 'cleanup preview of %d files: %s ms processor time per process\n' "$entries" "$clean_ms"
