#!/usr/bin/env bash
# Refreshes the vendored page assets from the pinned npm packages in
# scripts/vendor-web (libraries, fonts, icon data, logos, favicon, wallpapers).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/scripts/vendor-web"
npm ci --ignore-scripts --no-audit --no-fund --prefer-offline >/dev/null
node vendor.mjs "$root/scripts/vendor-web/node_modules" "$root/web"
