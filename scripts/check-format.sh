#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what .clang-format makes
# of it. The files of scripts/format-allowlist.txt are skipped: they predate
# the style file, and the tree is formatted once, in a commit of its own,
# when the branches open today are merged; the list goes with that commit.
#
#   scripts/check-format.sh                    check (run by `make test`)
#   scripts/check-format.sh --update-allowlist list every file failing now
#
# --update-allowlist is for the one who merges a branch whose new files are
# not formatted yet; everyone else formats what they add or rewrite with
# `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."
list=scripts/format-allowlist.txt
command -v clang-format > /dev/null || { echo "check-format: clang-format is missing (make deps)"; exit 1; }

sources() {
  if git rev-parse --git-dir > /dev/null 2>&1; then
    git ls-files '*.cpp' '*.h' '*.c'
  else
    find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sed 's|^\./||'
  fi
}
# Every source clang-format would change, sorted.
unformatted() {
  sources | xargs -r -P 4 -n 24 sh -c \
    'for f; do clang-format --dry-run -Werror "$f" > /dev/null 2>&1 || echo "$f"; done' sh | LC_ALL=C sort
}

if [ "${1:-}" = "--update-allowlist" ]; then
  { echo "# Sources not yet formatted by .clang-format, skipped by scripts/check-format.sh."
    echo "# Written by scripts/check-format.sh --update-allowlist; remove a line when its file is formatted."
    unformatted; } > "$list"
  echo "check-format: $(grep -vc '^#' "$list") file(s) listed in $list"
  exit 0
fi

allowed="$(grep -v '^#' "$list" 2>/dev/null | LC_ALL=C sort || true)"
now="$(unformatted)"
bad="$(LC_ALL=C comm -23 <(printf '%s\n' "$now" | sed '/^$/d') <(printf '%s\n' "$allowed" | sed '/^$/d'))"
done_="$(LC_ALL=C comm -13 <(printf '%s\n' "$now" | sed '/^$/d') <(printf '%s\n' "$allowed" | sed '/^$/d'))"
[ -z "$done_" ] || echo "check-format: formatted now, their lines in $list can go:" $done_
if [ -n "$bad" ]; then
  printf '%s\n' "$bad" | while read -r f; do
    echo "$f: not formatted; clang-format -i $f shows the change"
    clang-format "$f" | diff -u "$f" - | head -20 || true
  done
  echo "check-format: $(printf '%s\n' "$bad" | wc -l) file(s) not formatted (see above)"
  exit 1
fi
echo "check-format: $(sources | wc -l) sources, all formatted but the $(printf '%s\n' "$allowed" | sed '/^$/d' | wc -l) listed in $list"
