#!/usr/bin/env bash
# Installs the web UI's npm packages from the lockfile when it changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/web"
stamp=node_modules/.tolvane-lock.sha256
want="$(sha256sum package-lock.json | cut -d' ' -f1)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
PATH="$root/tools/node/bin:$PATH" npm ci --no-audit --no-fund --loglevel=error
echo "$want" > "$stamp"
