#!/usr/bin/env bash
# Whole-process comparison of `ostrel check` and `ostrel rewrite
# --object-streams` at one thread and at the default (the cores) with
# `qpdf --check` and `qpdf --object-streams=generate`: wall time and peak
# memory, as ratios to qpdf, in one interleaved run.
#
#   bench/compare-threads.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds tools/ostrel/ostrel (default: build); each job runs RUNS
# times (default 3) and the fastest run counts. OSTREL_CORPUS names another
# corpus folder.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
runs="${2:-3}"
tool="$build/tools/ostrel/ostrel"
corpus="${OSTREL_CORPUS:-$here/../../shared/corpus}"
[ -x "$tool" ] || { echo "no $tool: build the tool first" >&2; exit 2; }
[ -f "$corpus/manifest.tsv" ] || { echo "no corpus at $corpus" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is needed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-threads-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$here/compare-common.sh"

# Inputs as the writer comparison makes them: the clean corpus merged,
# eight copies of that merged again; and the reader comparison's files.
make_writer_files "$work" "$corpus"
make_reader_files "$work" "$corpus" 12

cores=$(nproc)
printf '%-16s %-36s %9s %9s %9s %9s\n' input job seconds "x qpdf" "peak MB" "x qpdf"
for input in large classic objstm; do
  in="$work/$input.pdf"
  size="$input ($(awk "BEGIN{printf \"%.0f\", $(stat -c %s "$in") / 1e6}") MB)"
  for group in check write; do
    if [ $group = check ]; then
      base=(qpdf --check "$in")
      jobs=("ostrel check --threads 1|$tool check --threads 1 $in"
            "ostrel check (default: $cores)|$tool check $in")
      peer="qpdf --check"
    else
      base=(qpdf --object-streams=generate "$in" "$work/q.pdf")
      jobs=("ostrel rewrite --object-streams -t1|$tool rewrite --object-streams --threads 1 $in $work/o.pdf"
            "ostrel rewrite --object-streams ($cores)|$tool rewrite --object-streams $in $work/o.pdf")
      peer="qpdf --object-streams=generate"
    fi
    read -r base_t base_m < <(best_run "$runs" "$work" "${base[@]}")
    printf '%-16s %-36s %9s %9s %9s %9s\n' "$size" "$peer" "$base_t" 1.00 \
      "$(awk "BEGIN{printf \"%.1f\", $base_m / 1024}")" 1.00
    for job in "${jobs[@]}"; do
      read -r -a cmd <<< "${job#*|}"
      read -r t m < <(best_run "$runs" "$work" "${cmd[@]}")
      printf '%-16s %-36s %9s %9s %9s %9s\n' "$size" "${job%%|*}" "$t" \
        "$(awk "BEGIN{printf \"%.3f\", $t / $base_t}")" "$(awk "BEGIN{printf \"%.1f\", $m / 1024}")" \
        "$(awk "BEGIN{printf \"%.2f\", $m / $base_m}")"
    done
  done
done
