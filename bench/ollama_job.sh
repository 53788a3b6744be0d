#!/usr/bin/env bash
# Cost of the Ollama methods that answer without the engine, per bridge start, against ping:
# ollamaJob over the job file of a long pull (one progress line per update), and
# ollamaStatus / ollamaTags with nothing listening on the engine's port.
# Usage: bench/ollama_job.sh [progress-lines]   (build/orvane-helper must exist; hyperfine)
set -euo pipefail
cd "$(dirname "$0")/.."
lines=${1:-50000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

python3 - "$work" "$lines" <<'EOF'
import json, struct, sys
work, lines = sys.argv[1], int(sys.argv[2])
total = 2019393189
with open(f"{work}/orvane-ollama-pull.json", "w") as f:
    f.write('{"status":"pulling manifest"}\n')
    for i in range(lines):
        f.write(json.dumps({"status": "pulling 6a0746a1ec1a", "digest": "sha256:6a0746a1ec1a",
                            "total": total, "completed": total * i // lines}, separators=(",", ":")) + "\n")
for method in ("ping", "ollamaJob", "ollamaStatus", "ollamaTags"):
    body = json.dumps({"id": 1, "method": method}).encode()
    with open(f"{work}/{method}.frame", "wb") as f:
        f.write(struct.pack("<I", len(body)) + body)
EOF

helper="build/orvane-helper chrome-extension://benchbenchbenchbenchbenchbenchbe/"
median() {
  # hyperfine subtracts the shell's own start-up from each figure.
  hyperfine --warmup 5 --runs "${RUNS:-100}" --export-json "$work/$1.json" "$helper < $work/$1.frame" >/dev/null
  python3 -c 'import json,sys; print("%.2f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1000))' "$work/$1.json"
}
ping=$(median ping)
job=$(median ollamaJob)
status=$(median ollamaStatus)
tags=$(median ollamaTags)
size=$(du -h "$work/orvane-ollama-pull.json" | cut -f1)
ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
printf 'ping: %s ms per start (median)\n' "$ping"
printf 'ollamaJob, job file of %d lines (%s): %s ms, ratio to ping %s\n' "$lines" "$size" "$job" "$(ratio "$job" "$ping")"
printf 'ollamaStatus, engine down: %s ms, ratio to ping %s\n' "$status" "$(ratio "$status" "$ping")"
printf 'ollamaTags, engine down: %s ms, ratio to ping %s\n' "$tags" "$(ratio "$tags" "$ping")"
