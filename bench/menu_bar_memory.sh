#!/usr/bin/env bash
# Memory of the menu-bar application as a desktop carries it: proportional set size (PSS, from
# /proc/PID/smaps_rollup) of the application and every process it started (WebKit's web and
# network processes), on a private X display with a window manager and a system tray and a
# private session bus.
#   1. started with --background, its window never opened (how it runs after every login);
#   2. with its window shown (brought forward by starting the program again);
#   3. after the window was closed (hidden), every 5 s for 100 s.
# Usage: bench/menu_bar_memory.sh [helper]   (default build/orvane-helper; BASELINE_HELPER=path
#        adds the same figures for another build, e.g. one from before a change)
# Targets: <= 40 MB in the background; back under 60 MB within 90 s of hiding the window.
set -euo pipefail
cd "$(dirname "$0")/.."
helper=$(realpath "${1:-build/orvane-helper}")
[ -x "$helper" ] || { echo "no helper at $helper (build it first)" >&2; exit 1; }

if [ -z "${ORVANE_BENCH_INSIDE:-}" ]; then
  # A private session bus of its own, so the second start meets this run's copy only.
  exec env ORVANE_BENCH_INSIDE=1 dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=:$((200 + RANDOM % 500))
Xvfb "$display" -screen 0 1280x800x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >"$work/wm.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 24 >"$work/tray.log" 2>&1 &
pids+=($!)
sleep 1

# PSS in kB of a process and all its descendants.
tree_pss() {
  local root=$1
  local all=("$root") frontier=("$root") next child
  while [ ${#frontier[@]} -gt 0 ]; do
    next=()
    for p in "${frontier[@]}"; do
      for child in $(cat /proc/"$p"/task/*/children 2>/dev/null); do next+=("$child"); all+=("$child"); done
    done
    frontier=("${next[@]}")
  done
  local sum=0 v
  for p in "${all[@]}"; do
    v=$(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)
    sum=$((sum + ${v:-0}))
  done
  echo "$sum ${#all[@]}"
}
mb() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }

# Runs the three phases for one build; prints its figures.
measure() {
  local bin=$1 label=$2 home="$work/home-$2"
  mkdir -p "$home"
  local env_run=(env -u WAYLAND_DISPLAY -u XDG_STATE_HOME -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" XDG_RUNTIME_DIR="$home" GDK_BACKEND=x11 NO_AT_BRIDGE=1)
  "${env_run[@]}" "$bin" --background >"$work/$label.out" 2>"$work/$label.err" &
  local app=$!
  pids+=("$app")
  for _ in $(seq 300); do curl -s -m 1 http://127.0.0.1:7337/api/status >/dev/null && break; sleep 0.1; done
  sleep 10
  read -r background procs <<<"$(tree_pss "$app")"
  printf '%-9s background, window never opened: %7s MB PSS in %d processes   (target <= 40 MB; ratio %.2f)\n' \
    "$label" "$(mb "$background")" "$procs" "$(awk -v k="$background" 'BEGIN{print k/1024/40}')"

  # Started again: a single-instance build brings its window forward; an older one shows its
  # own window, which is measured instead (the first copy is then closed out of the picture).
  "${env_run[@]}" "$bin" >"$work/$label-2.out" 2>"$work/$label-2.err" &
  local second=$!
  pids+=("$second")
  sleep 3
  local shown_pid=$app
  kill -0 "$second" 2>/dev/null && shown_pid=$second
  local window=
  # The window may belong to a process of the application's own (its status window's).
  for _ in $(seq 200); do
    for owner in "$shown_pid" $(cat /proc/"$shown_pid"/task/*/children 2>/dev/null); do
      window=$(xdotool search --all --onlyvisible --pid "$owner" --name '^Kestrine Mission Control$' 2>/dev/null | head -1) || true
      [ -n "$window" ] && break
    done
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "$label: no window came" >&2; cat "$work/$label.err" "$work/$label-2.err" >&2; return 1; }
  sleep 10
  read -r shown procs <<<"$(tree_pss "$shown_pid")"
  printf '%-9s window shown:                     %7s MB PSS in %d processes\n' "$label" "$(mb "$shown")" "$procs"

  wmctrl -i -c "$window"
  local t=0 under=
  local series=
  while [ $t -le 100 ]; do
    read -r now procs <<<"$(tree_pss "$shown_pid")"
    series+=" ${t}s:$(mb "$now")"
    if [ -z "$under" ] && [ "$now" -lt $((60 * 1024)) ]; then under=$t; fi
    sleep 5
    t=$((t + 5))
  done
  printf '%-9s after hiding (MB PSS):%s\n' "$label" "$series"
  local verdict="never within 100 s"
  [ -n "$under" ] && verdict="$under s"
  printf '%-9s under 60 MB after hiding: %s   (target: within 90 s)\n' "$label" "$verdict"
  kill "$app" 2>/dev/null || true
  kill "$second" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  wait "$second" 2>/dev/null || true
  sleep 1
}

printf 'load average before the runs: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
measure "$helper" this
if [ -n "${BASELINE_HELPER:-}" ]; then
  measure "$(realpath "$BASELINE_HELPER")" baseline
fi
