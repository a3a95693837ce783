#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12. Idempotent and
# quick when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

# One list per area under scripts/apt/, a package name per line.
mapfile -t APT_PACKAGES < <(cat scripts/apt/*.list | sed 's/#.*//' | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
ORT_VERSION=1.31.1
ORT_DIR="third_party/onnxruntime/${ORT_VERSION}"

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

if [ ! -f "${ORT_DIR}/runtimes/linux-x64/native/libonnxruntime.so" ]; then
  command -v dotnet >/dev/null || { echo "setup: dotnet is needed to fetch ONNX Runtime from NuGet" >&2; exit 1; }
  echo "setup: fetching ONNX Runtime ${ORT_VERSION}"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  cp scripts/onnxruntime/restore.csproj "$tmp/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$tmp/restore.csproj" --packages "$tmp/pkgs" >/dev/null
  pkg="$tmp/pkgs/microsoft.ml.onnxruntime/${ORT_VERSION}"
  mkdir -p "${ORT_DIR}/build/native" "${ORT_DIR}/runtimes/linux-x64"
  cp -r "$pkg/build/native/include" "${ORT_DIR}/build/native/"
  cp -r "$pkg/runtimes/linux-x64/native" "${ORT_DIR}/runtimes/linux-x64/"
fi
