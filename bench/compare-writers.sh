#!/usr/bin/env bash
# Whole-process comparison of the writers with qpdf and mutool on large
# files made from the corpus: wall time and peak memory of reading and
# writing each file, as ratios to `qpdf IN OUT`, in one run.
#
#   bench/compare-writers.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds bench/writer_bench (default: build); each job runs RUNS
# times (default 3) and the fastest run counts. OSTREL_CORPUS names another
# corpus folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
runs="${2:-3}"
bench="$build/bench/writer_bench"
corpus="${OSTREL_CORPUS:-$here/../../shared/corpus}"
[ -x "$bench" ] || { echo "no $bench: build the writer_bench target first" >&2; exit 2; }
source "$here/compare-common.sh"
compare_setup "$corpus"

# Inputs: the unencrypted, undamaged corpus files merged into one, and
# eight copies of that merged again (as writer_bench makes them).
make_writer_files "$work" "$corpus"
qpdf --empty --pages "$corpus/many-pages-2000.pdf" "$corpus/many-pages-2000.pdf" -- "$work/pages.pdf" 2>/dev/null ||
  [ -f "$work/pages.pdf" ]
# The reader comparison's large files: 49 620 pages, classic and with
# object streams.
make_reader_files "$work" "$corpus" 12

best_of() { best_run "$runs" "$work" "$@"; }

printf '%-12s %-34s %9s %9s %9s %9s %9s\n' input job seconds "x qpdf" "peak MB" "x qpdf" "out MB"
for input in merged large pages classic objstm; do
  in="$work/$input.pdf"
  jobs=("ostrel 1.4 (classic)|$bench --rewrite $in $work/out.pdf 14"
        "ostrel 1.5 (object streams)|$bench --rewrite $in $work/out.pdf 15"
        "qpdf IN OUT|qpdf $in $work/out.pdf"
        "qpdf --object-streams=generate|qpdf --object-streams=generate $in $work/out.pdf")
  [ $have_mutool = 1 ] && jobs+=("mutool clean|mutool clean $in $work/out.pdf")
  base_t="" base_m=""
  # qpdf IN OUT first, as the base of the ratios.
  read -r base_t base_m < <(best_of qpdf "$in" "$work/base.pdf")
  for job in "${jobs[@]}"; do
    name="${job%%|*}"
    read -r -a cmd <<< "${job#*|}"
    out="$work/out.pdf"
    if [ "$name" = "qpdf IN OUT" ]; then
      t=$base_t m=$base_m out="$work/base.pdf"
    else
      read -r t m < <(best_of "${cmd[@]}")
    fi
    out_mb=$(awk "BEGIN{printf \"%.2f\", $(stat -c %s "$out") / 1e6}")
    printf '%-12s %-34s %9s %9s %9s %9s %9s\n' "$input ($(awk "BEGIN{printf \"%.0f\", $(stat -c %s "$in") / 1e6}") MB)" "$name" "$t" \
      "$(awk "BEGIN{printf \"%.2f\", $t / $base_t}")" "$(awk "BEGIN{printf \"%.1f\", $m / 1024}")" \
      "$(awk "BEGIN{printf \"%.2f\", $m / $base_m}")" "$out_mb"
  done
done
