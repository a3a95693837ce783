#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what .clang-format makes of it.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- src tests bench tools | grep -zE '\.(cpp|h)$' | xargs -0 clang-format --dry-run --Werror
