#!/usr/bin/env bash
# What `scripts/install-deps` (building and running) and `scripts/install-deps --tests` (plus
# tests, benchmarks, fuzzers, package checks) would make a fresh Debian 12 machine download and
# install: apt's own resolution (no recommends, as the script asks) against a package database
# holding only the base system (the archive's required and essential packages and what they
# need), with an empty download cache. Nothing is installed. npm's packages are not counted.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache/partial"
: > "$work/status"

apt-cache dumpavail > "$work/avail"
base=$(/usr/bin/python3 - "$work/avail" <<'PY'
import re, sys
names = set()
for block in open(sys.argv[1], encoding="utf-8", errors="replace").read().split("\n\n"):
    fields = dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", block, re.M))
    if fields.get("Priority") == "required" or fields.get("Essential") == "yes":
        names.add(fields["Package"])
print(" ".join(sorted(names)))
PY
)

apt=(apt-get -o "Dir::State::status=$work/status" -o "Dir::Cache::archives=$work/cache" -o Debug::NoLocking=1
     --no-install-recommends -qq -y)

# Prints "<packages> <download bytes> <installed KiB>" for the base system plus the given packages.
measure() {
  # shellcheck disable=SC2086
  "${apt[@]}" --print-uris install $base "$@" > "$work/uris"
  local names
  names=$(awk -F"'" '/^'"'"'/ { split($3, f, " "); split(f[1], n, "_"); print n[1] }' "$work/uris" | sort -u)
  local bytes
  bytes=$(awk '/^'"'"'/ { total += $3 } END { print total + 0 }' "$work/uris")
  local kib=0
  if [ -n "$names" ]; then
    # shellcheck disable=SC2086
    kib=$(apt-cache show --no-all-versions $names | awk '/^Installed-Size:/ { total += $2 } END { print total + 0 }')
  fi
  echo "$(wc -l <<<"$names") $bytes $kib"
}

read -r base_n base_bytes base_kib < <(measure)
mapfile -t run_only < <(scripts/install-deps --list)
mapfile -t with_tests < <(scripts/install-deps --list --tests)
read -r run_n run_bytes run_kib < <(measure "${run_only[@]}")
read -r all_n all_bytes all_kib < <(measure "${with_tests[@]}")

report() {
  awk -v label="$1" -v n="$2" -v bytes="$3" -v kib="$4" -v bn="$base_n" -v bb="$base_bytes" -v bk="$base_kib" \
    'BEGIN { printf "%-26s %4d packages  %7.1f MB download  %7.1f MB installed\n", label, n - bn, (bytes - bb) / 1e6, (kib - bk) * 1024 / 1e6 }'
}
echo "on top of the base system ($base_n packages):"
report "install-deps" "$run_n" "$run_bytes" "$run_kib"
report "install-deps --tests" "$all_n" "$all_bytes" "$all_kib"
awk -v rn="$run_n" -v an="$all_n" -v bn="$base_n" -v rb="$run_bytes" -v ab="$all_bytes" -v bb="$base_bytes" \
  'BEGIN { printf "ratio --tests / run-only:   packages %.2f, download %.2f\n", (an - bn) / (rn - bn), (ab - bb) / (rb - bb) }'
