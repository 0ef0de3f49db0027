#!/usr/bin/env bash
# Installs what the build needs, then builds into build/main (targets as arguments).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/ensure-node.sh
scripts/ensure-web-deps.sh
cmake -S . -B build/main -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/main "$@"
