#!/usr/bin/env bash
# Installs the pinned OpenClaw gateway that the end-to-end tests run as a real peer, into
# <repo>/.cache/gateway, with the Node.js 22 of tools/node (scripts/ensure-node.sh). Does nothing
# when that version is already there. The tests find it through e2e/support/gateway-kit.mjs.
#
# The pin is the newest release that speaks gateway protocol 3; later ones refuse the handshake.
set -euo pipefail

GATEWAY_VERSION=2026.5.7

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="$root/.cache/gateway"
node_bin="$root/tools/node/bin"

installed_version() {
    local manifest="$target/node_modules/openclaw/package.json"
    [[ -f "$manifest" ]] || return 0
    "$node_bin/node" -e 'process.stdout.write(require(process.argv[1]).version ?? "")' "$manifest"
}

if [[ ! -x "$node_bin/node" ]]; then
    "$root/scripts/ensure-node.sh"
fi

if [[ "$(installed_version)" == "$GATEWAY_VERSION" ]] &&
    cmp -s "$root/scripts/openclaw-pin/package-lock.json" "$target/package-lock.json"; then
    echo "test-gateway-install: openclaw $GATEWAY_VERSION already in $target"
    exit 0
fi

# A fresh folder every time: a half-finished earlier install must not leak into this one.
mkdir -p "$root/.cache"
stage="$(mktemp -d "$root/.cache/.gateway-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
# The whole dependency tree is pinned with its integrity hashes in scripts/openclaw-pin.
cp "$root/scripts/openclaw-pin/package.json" "$root/scripts/openclaw-pin/package-lock.json" "$stage/"

# The package's own install steps run under the pinned Node.js, not the system's.
(cd "$stage" && PATH="$node_bin:$PATH" npm ci --no-audit --no-fund --loglevel=error >/dev/null)

rm -rf "$target"
mv "$stage" "$target"
trap - EXIT
echo "test-gateway-install: installed openclaw $(installed_version) into $target"
