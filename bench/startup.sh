#!/usr/bin/env bash
# Start-up benchmark against the web engine's own floor: cold starts of the
# built app interleaved with bench/floor.c (a bare GTK + WebKitGTK window with
# the app's settings showing a small page), under one Xvfb. Prints per run and
# as medians the time from spawn to the first rendered frame, the page's own
# time from its navigation to that frame, and PSS summed over the process and
# its WebKit children 10 s after start; then the ratios app/floor. Two more
# kinds run in the floor program: "still", the app's first screen as it stood
# at its first frame with its scripts removed (what painting its markup and
# styles costs the engine), and "stack", that still mounted by the web UI's
# framework stack (Vue, Pinia, Vue Router, vue-i18n) with none of the app's
# own code: app minus stack is what the app's own page code and native side
# cost. Two more show the engine's JIT: "nojit", the app with JavaScriptCore's
# JIT off in its web process, and "hot", the stack page with one small
# function run hot, which is all it takes to bring the JIT in. For the app it
# also prints how long the set-up steps held the main loop (launch log), during
# which the page's requests wait.
# Usage: bench/startup.sh [runs | --smoke]   (build first: scripts/build.sh)
# --smoke: one run of each kind, PSS taken 1 s after start, one hide and show.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
app="${TOLVANE_BENCH_APP:-$root/build/main/tolvane}"
page_dir="$(dirname "$app")/web-dist"
runs="${1:-8}" pss_after=10 show_again_times=8
if [ "$runs" = --smoke ]; then
  runs=1 pss_after=1 show_again_times=1
fi
[ -x "$app" ] || { echo "build first: scripts/build.sh" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@"
fi

floor=$("$root/bench/support/floor-program.sh")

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

# Milliseconds between the first launch-log lines matching $2 and $3 in file $1.
log_gap_ms() {
  awk -v a="$2" -v b="$3" '
    function ms(line) { split(substr(line, 13, 12), t, /[:.]/); return ((t[1] * 60 + t[2]) * 60 + t[3]) * 1000 + t[4] }
    index($0, a) && !x { x = ms($0) } index($0, b) && !y { y = ms($0) } END { if (x && y) print y - x; else print "?" }' "$1"
}

still_dir="" stack_dir="" hot_dir=""
make_still() {  # the app's page at its first frame, without scripts, beside its assets
  still_dir=$(mktemp -d)
  cp -r "$page_dir/." "$still_dir/"
  local dir; dir=$(mktemp -d)
  HOME="$dir/home" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir" FLOOR_STILL="$still_dir/index.html.new" \
    timeout 30 "$floor" "$dir/out" "$page_dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
  if [ -s "$still_dir/index.html.new" ]; then
    mv "$still_dir/index.html.new" "$still_dir/index.html"
  else  # a copy of the page itself must not stand in for the still
    rm -rf "$still_dir"
    still_dir=""
  fi
}

make_stack() {  # the still mounted by the framework stack alone
  stack_dir=$(mktemp -d)
  "$root/bench/support/stack-page.sh" "$still_dir" "$stack_dir" || { rm -rf "$stack_dir"; stack_dir=""; }
}

make_hot() {  # the stack page plus one function called often enough for the JIT to compile it
  hot_dir=$(mktemp -d)
  cp -r "$stack_dir/." "$hot_dir/"
  sed -i 's|</body>|<script>(function () { function f(n) { var s = 0; for (var i = 0; i < n; i++) s += i \& 7; return s } var t = 0; for (var k = 0; k < 2000; k++) t += f(100); window.hotSum = t })()</script></body>|' \
    "$hot_dir/index.html"
}

# One cold start. $1: app|nojit|floor|stack|still|hot. Prints "<first frame ms> <page ms> <PSS MB> <set-up ms>".
measure() {
  local kind=$1 dir pid start_ns ms="" page="" out setup="-"
  dir=$(mktemp -d)
  start_ns=$(date +%s%N)
  if [ "$kind" = app ] || [ "$kind" = nojit ]; then
    out="$dir/tolvane-launch.log"
    local jit=()
    [ "$kind" = nojit ] && jit=(JSC_useJIT=0)
    env "${jit[@]}" HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir" TMPDIR="$dir" \
      "$app" >/dev/null 2>&1 &
  else
    out="$dir/floor.out"
    local extra=()
    [ "$kind" = stack ] && extra=("$stack_dir")
    [ "$kind" = still ] && extra=("$still_dir")
    [ "$kind" = hot ] && extra=("$hot_dir")
    HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
      XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir" TMPDIR="$dir" \
      "$floor" "$out" "${extra[@]}" >/dev/null 2>&1 &
  fi
  pid=$!
  # Up to a minute: a loaded machine (a test run beside this) is slow, not broken.
  local now
  while now=$(date +%s%N) && (( now - start_ns < 60000000000 )); do
    if grep -qE "perf: first frame|^first-frame" "$out" 2>/dev/null; then
      ms=$(( ($(date +%s%N) - start_ns) / 1000000 ))
      break
    fi
    sleep 0.005
  done
  if [ "$kind" = app ] || [ "$kind" = nojit ]; then
    page=$(sed -nE 's/.*\(page ([0-9.]+) ms after its navigation began\).*/\1/p' "$out" | head -1)
    setup=$(log_gap_ms "$out" "setup: 开始" "setup: 成功")
  else
    page=$(sed -nE 's/^first-frame [0-9.]+ page ([0-9.]+)$/\1/p' "$out" | head -1)
  fi
  sleep "$pss_after"
  local mem=$(( $(pss_kb $(descendants "$pid")) / 1024 ))
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  echo "${ms:-timeout} ${page:-?} $mem $setup"
}

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN {print a - b}'; }

kinds="floor still stack hot app nojit"
if [ -f "$page_dir/index.html" ]; then
  make_still
  if [ -z "$still_dir" ]; then
    kinds="floor app nojit"; echo "the still could not be written: no still or stack runs"
  else
    make_stack
    if [ -n "$stack_dir" ]; then
      make_hot
    else
      kinds="floor still app nojit"; echo "the stack page could not be built: no stack runs"
    fi
  fi
else
  kinds="floor app nojit"; echo "no built page beside the app ($page_dir): no still or stack runs"
fi
declare -a app_ms app_page app_mem app_setup floor_ms floor_page floor_mem stack_ms stack_page stack_mem still_ms still_page still_mem
declare -a nojit_ms nojit_page nojit_mem hot_ms hot_page hot_mem
for i in $(seq 1 "$runs"); do
  for kind in $kinds; do
    read -r ms page mem setup < <(measure "$kind")
    printf 'run %2d %-5s first frame %6s ms  page %6s ms  PSS %4s MB' "$i" "$kind" "$ms" "$page" "$mem"
    [ "$kind" = app ] && printf '  set-up %4s ms' "$setup"
    echo
    [ "$ms" != timeout ] && eval "${kind}_ms+=(\"\$ms\")"
    [ "$page" != "?" ] && eval "${kind}_page+=(\"\$page\")"
    eval "${kind}_mem+=(\"\$mem\")"
    [ "$kind" = app ] && [ "$setup" != "?" ] && app_setup+=("$setup")
  done
done

fa=$(median "${app_ms[@]}"); ff=$(median "${floor_ms[@]}"); fk=$(median "${stack_ms[@]:-0}"); fs=$(median "${still_ms[@]:-0}")
pa=$(median "${app_page[@]}"); pf=$(median "${floor_page[@]}"); pk=$(median "${stack_page[@]:-0}"); ps=$(median "${still_page[@]:-0}")
ma=$(median "${app_mem[@]}"); mf=$(median "${floor_mem[@]}"); mk=$(median "${stack_mem[@]:-0}"); ms=$(median "${still_mem[@]:-0}")
echo
printf '%-28s %10s %10s %10s %10s %9s %11s %8s\n' "median of $runs runs" app stack still floor app/floor stack/floor target
printf '%-28s %7s ms %7s ms %7s ms %7s ms %9s %11s %8s\n' "first frame after spawn" "$fa" "$fk" "$fs" "$ff" "$(ratio "$fa" "$ff")" "$(ratio "$fk" "$ff")" "1.15"
printf '%-28s %7s ms %7s ms %7s ms %7s ms %9s %11s %8s\n' "page: navigation to frame" "$pa" "$pk" "$ps" "$pf" "-" "-" "120 ms"
printf '%-28s %7s MB %7s MB %7s MB %7s MB %9s %11s %8s\n' "PSS $pss_after s after start" "$ma" "$mk" "$ms" "$mf" "$(ratio "$ma" "$mf")" "$(ratio "$mk" "$mf")" "1.15"
printf '%-28s %7s ms   (tray, shortcut, gateway file merge: the page waits meanwhile)\n' "app set-up holding the loop" "$(median "${app_setup[@]}")"
mj=$(median "${nojit_mem[@]}"); fj=$(median "${nojit_ms[@]}")
printf '%-28s %7s MB (%s x floor), first frame %s ms: the JIT holds %s MB of the app\n' \
  "PSS, app with JIT off" "$mj" "$(ratio "$mj" "$mf")" "$fj" "$(minus "$ma" "$mj")"
if [ ${#hot_mem[@]} -gt 0 ]; then
  mh=$(median "${hot_mem[@]}")
  printf '%-28s %7s MB (%s x floor): the JIT brought in by one hot function costs %s MB\n' \
    "PSS, stack + 1 hot function" "$mh" "$(ratio "$mh" "$mf")" "$(minus "$mh" "$mk")"
fi

# Shown again: the floor program's own hide/show after its first frame, 8 times per kind (once in smoke).
shown_again() {
  local dir extra=() ms
  dir=$(mktemp -d)
  [ -n "${1:-}" ] && extra=("$1")
  HOME="$dir/home" XDG_CACHE_HOME="$dir/cache" XDG_RUNTIME_DIR="$dir" FLOOR_SHOW_AGAIN="$show_again_times" \
    timeout 30 "$floor" "$dir/out" "${extra[@]}" >/dev/null 2>&1 || true
  ms=$(sed -nE 's/^shown-again ([0-9.]+)$/\1/p' "$dir/out")
  rm -rf "$dir"
  [ -n "$ms" ] && median $ms || echo "?"
}
if [ "$kinds" != "floor app nojit" ]; then
  printf '%-28s %7s ms (floor)  %s ms (still)  %s ms (stack)   app: bench/show-again.mjs; target 50 ms\n' \
    "shown again, painted" "$(shown_again)" "$(shown_again "$still_dir")" \
    "$( [ -n "$stack_dir" ] && shown_again "$stack_dir" || echo -)"
fi
rm -rf "$still_dir" "$stack_dir" "$hot_dir"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
