#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy on the C++ sources a change touches:
# those that differ from BASE (committed or not), a changed header standing
# for the .cpp beside it. About ten seconds a file, so not part of
# `make test`; run it before sending a branch.
#
#   scripts/run-clang-tidy.sh [BASE] [BUILD_DIR]
#
# BASE defaults to the merge base with origin/main, else HEAD~1, else HEAD
# (uncommitted changes only). BUILD_DIR (default build) holds the
# compile_commands.json of a configured build.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${2:-build}"
base="${1:-}"
if [ -z "$base" ]; then
  base="$(git merge-base HEAD origin/main 2> /dev/null || git rev-parse -q --verify HEAD~1 || echo HEAD)"
fi
db="$build/compile_commands.json"
[ -f "$db" ] || { echo "run-clang-tidy: no $db; configure a build first (make build)"; exit 1; }
command -v clang-tidy > /dev/null || { echo "run-clang-tidy: clang-tidy is missing (make deps)"; exit 1; }

changed="$( { git diff --name-only "$base" -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h'; } | sort -u)"
# Only files that exist and that the build compiles.
files="$(printf '%s\n' "$changed" | sed -e '/^$/d' -e 's/\.h$/.cpp/' | sort -u | while read -r f; do
  [ -f "$f" ] && grep -q "\"file\": \"$PWD/$f\"" "$db" && echo "$f"; done || true)"
if [ -z "$files" ]; then
  echo "run-clang-tidy: no compiled source changed since $base"
  exit 0
fi
echo "run-clang-tidy: $(printf '%s\n' "$files" | wc -l) file(s) changed since $base"
printf '%s\n' "$files" | xargs -P 4 -n 1 clang-tidy -p "$build" --quiet 2>&1 |
  { grep -v 'warnings\? generated\.$' || true; }
echo "run-clang-tidy: clean"
