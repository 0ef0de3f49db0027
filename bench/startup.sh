#!/usr/bin/env bash
# Start-up benchmark against the web engine's own floor: cold starts of the
# built app interleaved with bench/floor.c (a bare GTK + WebKitGTK window with
# the app's settings showing a small page), under one Xvfb. Prints per run and
# as medians the time from spawn to the first rendered frame, the page's own
# time from its navigation to that frame, and PSS summed over the process and
# its WebKit children 10 s after start; then the ratios app/floor.
# Usage: bench/startup.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app="${TOLVANE_BENCH_APP:-$root/build/main/tolvane}"
runs="${1:-8}"
[ -x "$app" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

floor="${TMPDIR:-/tmp}/tolvane-bench-floor"
if [ ! -x "$floor" ] || [ "$root/bench/floor.c" -nt "$floor" ]; then
  # shellcheck disable=SC2046
  cc -O2 -o "$floor" "$root/bench/floor.c" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

pss_kb() {  # PSS of processes in kB
  local total=0 pid
  for pid in "$@"; do
    if [ -r "/proc/$pid/smaps_rollup" ]; then
      total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
    fi
  done
  echo "$total"
}

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do descendants "$child"; done
}

# One cold start. $1: app|floor. Prints "<first frame ms> <page ms> <PSS MB>".
measure() {
  local kind=$1 dir pid start_ns ms="" page="" out
  dir=$(mktemp -d)
  start_ns=$(date +%s%N)
  if [ "$kind" = app ]; then
    out="$dir/tolvane-launch.log"
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir" TMPDIR="$dir" \
      "$app" >/dev/null 2>&1 &
  else
    out="$dir/floor.out"
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir" TMPDIR="$dir" \
      "$floor" "$out" >/dev/null 2>&1 &
  fi
  pid=$!
  for _ in $(seq 1 1000); do
    if grep -qE "perf: first frame|^first-frame" "$out" 2>/dev/null; then
      ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
      break
    fi
    sleep 0.005
  done
  if [ "$kind" = app ]; then
    page=$(sed -nE 's/.*\(page ([0-9.]+) ms after its navigation began\).*/\1/p' "$out" | head -1)
  else
    page=$(sed -nE 's/^first-frame [0-9.]+ page ([0-9.]+)$/\1/p' "$out" | head -1)
  fi
  sleep 10
  local mem=$(( $(pss_kb $(descendants "$pid")) / 1024 ))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  echo "${ms:-timeout} ${page:-?} $mem"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

declare -a app_ms app_page app_mem floor_ms floor_page floor_mem
for i in $(seq 1 "$runs"); do
  for kind in floor app; do
    read -r ms page mem < <(measure "$kind")
    printf 'run %2d %-5s first frame %6s ms  page %6s ms  PSS %4s MB\n' "$i" "$kind" "$ms" "$page" "$mem"
    if [ "$kind" = app ]; then
      [ "$ms" != timeout ] && app_ms+=("$ms"); [ "$page" != "?" ] && app_page+=("$page"); app_mem+=("$mem")
    else
      [ "$ms" != timeout ] && floor_ms+=("$ms"); [ "$page" != "?" ] && floor_page+=("$page"); floor_mem+=("$mem")
    fi
  done
done

fa=$(median "${app_ms[@]}"); ff=$(median "${floor_ms[@]}")
pa=$(median "${app_page[@]}"); pf=$(median "${floor_page[@]}")
ma=$(median "${app_mem[@]}"); mf=$(median "${floor_mem[@]}")
echo
printf '%-28s %10s %10s %8s %8s\n' "median of $runs runs" app floor app/floor target
printf '%-28s %7s ms %7s ms %8s %8s\n' "first frame after spawn" "$fa" "$ff" "$(ratio "$fa" "$ff")" "1.15"
printf '%-28s %7s ms %7s ms %8s %8s\n' "page: navigation to frame" "$pa" "$pf" "-" "120 ms"
printf '%-28s %7s MB %7s MB %8s %8s\n' "PSS 10 s after start" "$ma" "$mf" "$(ratio "$ma" "$mf")" "1.15"
