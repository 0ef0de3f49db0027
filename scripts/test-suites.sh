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
node --test --test-concurrency=1 "e2e/*.test.mjs"
