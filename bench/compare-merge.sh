#!/usr/bin/env bash
# Whole-process comparison of `ostrel merge` with `qpdf --empty --pages`
# and `mutool merge`: the unencrypted, undamaged files of the corpus and the
# clean files of corpus-wild merged into one, wall time and peak memory, in
# one run (RUNS to take the fastest of more).
#
#   bench/compare-merge.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds tools/ostrel/ostrel (default: build). OSTREL_CORPUS and
# OSTREL_CORPUS_WILD name other corpus folders.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
runs="${2:-1}"
tool="$build/tools/ostrel/ostrel"
corpus="${OSTREL_CORPUS:-$here/../../shared/corpus}"
wild="${OSTREL_CORPUS_WILD:-$here/../../shared/corpus-wild}"
[ -x "$tool" ] || { echo "no $tool: build the ostrel_cli target first" >&2; exit 2; }
source "$here/compare-common.sh"
compare_setup "$corpus"

mapfile -t files < <(plain_corpus_files "$corpus")
if [ -f "$wild/manifest.tsv" ]; then
  while read -r file; do
    files+=("$wild/$file")
  done < <(awk -F'\t' 'NR > 1 && $6 == "clean" && $8 == "none" {print $1}' "$wild/manifest.tsv")
fi
# Only inputs every program reads: a file one of them refuses is left out,
# so that all three merge the same pages.
inputs=()
for f in "${files[@]}"; do
  "$tool" info "$f" >/dev/null 2>&1 || continue
  if [ $have_mutool = 1 ]; then mutool info "$f" >/dev/null 2>&1 || continue; fi
  inputs+=("$f")
done
pages=0
for f in "${inputs[@]}"; do pages=$((pages + $(qpdf --show-npages "$f" 2>/dev/null || echo 0))); done
echo "${#inputs[@]} files, $pages pages"

jobs=("ostrel merge|$tool merge $work/out.pdf"
      "ostrel merge --object-streams|$tool merge --object-streams $work/out.pdf"
      "qpdf --empty --pages|qpdf --empty $work/out.pdf --pages")
[ $have_mutool = 1 ] && jobs+=("mutool merge|mutool merge -o $work/out.pdf")
printf '%-32s %9s %9s %9s %9s %9s\n' job seconds "x qpdf" "x mutool" "peak MB" "x mutool"
declare -A T M
for job in "${jobs[@]}"; do
  name="${job%%|*}"
  read -r -a cmd <<< "${job#*|}"
  if [ "$name" = "qpdf --empty --pages" ]; then
    # qpdf names its output last, after the page list.
    read -r t m < <(best_run "$runs" "$work" qpdf --empty --pages "${inputs[@]}" -- "$work/out.pdf")
  else
    read -r t m < <(best_run "$runs" "$work" "${cmd[@]}" "${inputs[@]}")
  fi
  T[$name]=$t
  M[$name]=$m
done
for job in "${jobs[@]}"; do
  name="${job%%|*}"
  t=${T[$name]} m=${M[$name]}
  mt=${T["mutool merge"]:-nan} mm=${M["mutool merge"]:-nan}
  printf '%-32s %9s %9s %9s %9s %9s\n' "$name" "$t" \
    "$(awk -v a="$t" -v b="${T["qpdf --empty --pages"]}" 'BEGIN{printf "%.2f", a / b}')" \
    "$(awk -v a="$t" -v b="$mt" 'BEGIN{printf "%.2f", a / b}')" \
    "$(awk -v a="$m" 'BEGIN{printf "%.1f", a / 1024}')" \
    "$(awk -v a="$m" -v b="$mm" 'BEGIN{printf "%.2f", a / b}')"
done
