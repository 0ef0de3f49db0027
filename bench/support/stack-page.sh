#!/usr/bin/env bash
# Writes the "stack" page into $2: the still in $1 (the app's first screen, markup and styles, no
# script) mounted by the web UI's own framework stack (Vue, Pinia, Vue Router, vue-i18n: main.js
# beside this script, built with the web UI's Vite and packages), reporting its first frame after
# mounting as the app's page does. What the stack costs the engine, apart from the app's own code.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
still=$1 out=$2
cp -r "$still/." "$out/"
sed -i -e 's|<script>requestAnimationFrame[^<]*</script>||' \
  -e 's|</head>|<script type="module" src="/assets/stack.js"></script></head>|' "$out/index.html"
cd "$root/web"
STACK_OUT="$out" "$root/tools/node/bin/node" node_modules/vite/bin/vite.js build \
  --config ../bench/support/stack-page/vite.config.mjs >/dev/null
[ -s "$out/assets/stack.js" ]
