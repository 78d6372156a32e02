#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds a host program against
# it twice: with find_package(Ostrel) and with pkg-config.
set -euo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
cmake -S "$src/examples/host" -B "$work/cmake-build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
pc="$(find "$work/prefix" -name ostrel.pc | head -1)"
libdir="$(dirname "$(dirname "$pc")")"
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/host"
export PKG_CONFIG_PATH="$(dirname "$pc")"
c++ -std=c++20 "$src/examples/host/main.cpp" -o "$work/host-pc" $(pkg-config --cflags --libs ostrel)
LD_LIBRARY_PATH="$libdir" "$work/host-pc"
echo "install check: find_package and pkg-config hosts built and ran"
