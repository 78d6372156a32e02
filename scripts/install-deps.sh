#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the oracles need.
# A fast no-op when everything is already present.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ clang clang-format clang-tidy make pkg-config
  zlib1g-dev libjpeg62-turbo-dev libopenjp2-7-dev libjbig2dec0-dev libdeflate-dev
  nettle-dev libmimalloc-dev libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
  nlohmann-json3-dev libpng-dev libtiff-dev libclang-rt-14-dev
  qpdf poppler-utils libtiff-tools libjpeg-turbo-progs libopenjp2-tools
  libqpdf-dev mupdf-tools ghostscript python3-pikepdf
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
