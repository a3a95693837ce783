#!/usr/bin/env bash
# Configures and builds one flavour: build.sh release|asan
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF) ;;
  # Clang compiles the sanitised, unoptimised build in less than half the
  # time GCC takes, into objects half the size; the release build stays GCC's.
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16) ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B "build/$flavour" -G Ninja "${args[@]}" "${launcher[@]}" >/dev/null
cmake --build "build/$flavour"
