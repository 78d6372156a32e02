#!/usr/bin/env bash
# Runs the demo programs of a build folder.
set -euo pipefail
build="${1:-build}"
echo "demo: libraries built in $build"
ls "$build"/*.so "$build"/platform/*/*.so
