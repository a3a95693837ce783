#!/usr/bin/env bash
# Sets up, builds with sanitizers and runs every test (the page tests too).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The tree's shape and style are checked before anything is built.
scripts/check_layers.sh
scripts/check_format.sh
scripts/build.sh asan
# The page tests' npm packages, exactly as locked.
if ! cmp -s tests/web/package-lock.json tests/web/node_modules/.installed-lock.json 2>/dev/null; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock.json)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allow_user_segv_handler=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir build/asan --output-on-failure -j"$(nproc)"
