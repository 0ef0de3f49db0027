#!/usr/bin/env bash
# Start-up benchmark: 10 cold starts of the built app under Xvfb. Prints, per
# run and as medians, the time from process start to the page's first
# rendered frame after its app mounted, and the idle memory 10 s later as PSS
# summed over the app and its WebKit processes.
# Usage: bench/startup.sh [runs]   (build first: scripts/build.sh)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app="$root/build/main/tolvane"
runs="${1:-10}"
[ -x "$app" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

pss_kb() {  # PSS of a process tree in kB
  local total=0 pid
  for pid in "$@"; do
    if [ -r "/proc/$pid/smaps_rollup" ]; then
      total=$((total + $(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")))
    fi
  done
  echo "$total"
}

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(pgrep -P "$pid" || true); do descendants "$child"; done
}

starts=()
mems=()
for i in $(seq 1 "$runs"); do
  dir=$(mktemp -d)
  start_ns=$(date +%s%N)
  HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" TMPDIR="$dir" XDG_RUNTIME_DIR="$dir" \
    "$app" >/dev/null 2>&1 &
  pid=$!
  ms=""
  for _ in $(seq 1 300); do
    if grep -q "perf: first frame" "$dir/tolvane-launch.log" 2>/dev/null; then
      ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
      break
    fi
    sleep 0.01
  done
  sleep 10
  mem=$(( $(pss_kb $(descendants "$pid")) / 1024 ))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  printf 'run %2d: first frame %s ms, idle PSS %s MB\n' "$i" "${ms:-timeout}" "$mem"
  [ -n "$ms" ] && starts+=("$ms")
  mems+=("$mem")
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
echo "median first frame: $(median "${starts[@]}") ms (target 300 ms)"
echo "median idle PSS:    $(median "${mems[@]}") MB (target 150 MB)"
