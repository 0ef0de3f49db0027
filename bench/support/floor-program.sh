#!/usr/bin/env bash
# Builds the floor program (bench/floor.c) when it is missing or older than its source, and prints
# its path. Every benchmark that runs the floor gets it from here.
set -euo pipefail
source_file="$(cd "$(dirname "$0")/.." && pwd)/floor.c"
floor="${TMPDIR:-/tmp}/tolvane-bench-floor"
if [ ! -x "$floor" ] || [ "$source_file" -nt "$floor" ]; then
  # Built aside and moved in whole: benchmarks run side by side may ask for it at once.
  # shellcheck disable=SC2046
  cc -O2 -o "$floor.$$" "$source_file" $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
  mv -f "$floor.$$" "$floor"
fi
echo "$floor"
