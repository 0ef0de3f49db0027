#!/usr/bin/env bash
# The test suites, in order; the last line is the last runner's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export PATH="$root/tools/node/bin:$PATH"
cd "$root/web"
npm run --silent typecheck
npx vitest run
cd "$root"
ctest --test-dir build/main --output-on-failure -j "$(nproc)"
# The end-to-end files run side by side, each in a desktop of its own (e2e/support/own-desktop.mjs):
# half as many at once as there are cores, at least two.
jobs="${TOLVANE_E2E_JOBS:-$(( $(nproc) / 2 ))}"
(( jobs >= 2 )) || jobs=2
# Files that time out beside the others run alone afterwards (the gateway start-and-quit file: its
# last test hung twice beside three other files and never alone).
alone=(e2e/gateway-runtime.test.mjs)
side_by_side=()
for file in e2e/*.test.mjs; do
  [[ " ${alone[*]} " == *" $file "* ]] || side_by_side+=("$file")
done
node --import ./e2e/support/own-desktop.mjs --test --test-concurrency="$jobs" "${side_by_side[@]}"
node --import ./e2e/support/own-desktop.mjs --test --test-concurrency=1 "${alone[@]}"
