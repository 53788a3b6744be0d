#!/usr/bin/env bash
# Bridge cold start and round-trip rate against a minimal C host doing the same framing.
# Usage: bench/bridge_startup.sh [cold-runs] [round-trips]   (build/orvane-helper must exist)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-300}
trips=${2:-200000}
out=bench/out
mkdir -p "$out"
version=$(build/orvane-helper --version | cut -d' ' -f2)
cc -O2 -DHELPER_VERSION="\"$version\"" -o "$out/minimal_host" bench/minimal_host.c
cc -O2 -o "$out/ping_driver" bench/ping_driver.c
helper=(build/orvane-helper chrome-extension://benchbenchbenchbenchbenchbenchbe/)

"$out/ping_driver" cold 20 "${helper[@]}" >/dev/null  # warm the page cache
c_cold=$("$out/ping_driver" cold "$runs" "$out/minimal_host")
h_cold=$("$out/ping_driver" cold "$runs" "${helper[@]}")
c_rate=$("$out/ping_driver" rate "$trips" "$out/minimal_host")
h_rate=$("$out/ping_driver" rate "$trips" "${helper[@]}")

printf 'cold start (median of %d): minimal C %s ms, orvane-helper %s ms, ratio %s (target <= 1.5)\n' \
  "$runs" "$c_cold" "$h_cold" "$(awk "BEGIN{printf \"%.2f\", $h_cold/$c_cold}")"
printf 'round trips per second (%d): minimal C %s, orvane-helper %s, ratio %s (target >= 0.5)\n' \
  "$trips" "$c_rate" "$h_rate" "$(awk "BEGIN{printf \"%.2f\", $h_rate/$c_rate}")"
