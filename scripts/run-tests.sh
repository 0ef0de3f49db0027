#!/usr/bin/env bash
# Builds everything and runs every test: web type check and unit tests,
# native unit tests, then the end-to-end tests against the real app.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
"$root/scripts/test-gateway-install.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/test-suites.sh"
fi
exec "$root/scripts/test-suites.sh"
