#!/usr/bin/env bash
# Whole-process comparison of `ostrel rewrite --compress-streams` with qpdf
# and mutool on large files made from the corpus with every stream that
# qpdf can undo left uncompressed: wall time, peak memory and output size,
# as ratios to qpdf's and mutool's, in one run.
#
#   bench/compare-compress.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR holds tools/ostrel/ostrel (default: build); each job runs RUNS
# times (default 3) and the fastest run counts. OSTREL_CORPUS names another
# corpus folder. The tool compresses on up to 8 threads; the cores this
# machine offers are printed first.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-build}"
runs="${2:-3}"
tool="$build/tools/ostrel/ostrel"
corpus="${OSTREL_CORPUS:-$here/../../shared/corpus}"
[ -x "$tool" ] || { echo "no $tool: build the ostrel_cli target first" >&2; exit 2; }
source "$here/compare-common.sh"
compare_setup "$corpus"

# Inputs: the unencrypted, undamaged corpus files merged into one, eight
# copies of that merged again, and the reader comparison's large file;
# each then written by qpdf with its streams uncompressed.
make_writer_files "$work" "$corpus"
make_reader_files "$work" "$corpus" 12
rm -f "$work/objstm.pdf"
for pair in merged:merged large:large classic:classic; do
  qpdf --stream-data=uncompress "$work/${pair%%:*}.pdf" "$work/${pair#*:}-plain.pdf" 2>/dev/null ||
    [ -f "$work/${pair#*:}-plain.pdf" ]
done

best_of() { best_run "$runs" "$work" "$@"; }

echo "cores: $(nproc) online; the tool uses min(cores, 8) threads"
printf '%-22s %-40s %8s %8s %8s %8s %8s %8s\n' input job seconds "x qpdf" "x mutool" "peak MB" "out MB" "x qpdf"
for input in merged-plain large-plain classic-plain; do
  in="$work/$input.pdf"
  read -r q_t q_m < <(best_of qpdf --compress-streams=y --recompress-flate --compression-level=9 "$in" "$work/q.pdf")
  q_size=$(stat -c %s "$work/q.pdf")
  m_t=nan
  if [ $have_mutool = 1 ]; then
    read -r m_t m_m < <(best_of mutool clean -z "$in" "$work/mu.pdf")
  fi
  jobs=("ostrel rewrite --compress-streams|$tool rewrite --compress-streams $in $work/out.pdf"
        "ostrel ... --object-streams|$tool rewrite --compress-streams --object-streams $in $work/out.pdf"
        "ostrel ... --recompress-flate|$tool rewrite --compress-streams --recompress-flate $in $work/out.pdf"
        "qpdf --compress-streams=y ... -9|qpdf")
  [ $have_mutool = 1 ] && jobs+=("mutool clean -z|mutool")
  for job in "${jobs[@]}"; do
    name="${job%%|*}"
    cmd="${job#*|}"
    case "$cmd" in
      qpdf) t=$q_t m=$q_m out="$work/q.pdf" ;;
      mutool) t=$m_t m=$m_m out="$work/mu.pdf" ;;
      *) read -r -a argv <<< "$cmd"; read -r t m < <(best_of "${argv[@]}"); out="$work/out.pdf" ;;
    esac
    size=$(stat -c %s "$out")
    printf '%-22s %-40s %8s %8s %8s %8s %8s %8s\n' \
      "$input ($(awk "BEGIN{printf \"%.0f\", $(stat -c %s "$in") / 1e6}") MB)" "$name" "$t" \
      "$(awk "BEGIN{printf \"%.2f\", $t / $q_t}")" \
      "$(awk -v m="$m_t" "BEGIN{if (m == \"nan\") print \"-\"; else printf \"%.2f\", $t / m}")" \
      "$(awk "BEGIN{printf \"%.1f\", $m / 1024}")" "$(awk "BEGIN{printf \"%.2f\", $size / 1e6}")" \
      "$(awk "BEGIN{printf \"%.3f\", $size / $q_size}")"
  done
done
