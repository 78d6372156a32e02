#!/usr/bin/env bash
# Whole-process comparison of the reader with qpdf and mutool on large
# files made from the corpus (as reader_bench makes them): wall time and
# peak resident memory of one read, best of three runs, and the ratios.
#
#   bench/compare-readers.sh [build-folder] [copies]
#
# ostrel modes: open (cross-reference data and catalog), load (every
# object), decode (every object and every stream). Peers: `qpdf --check`
# (reads and decodes everything), `mutool show FILE trailer` (opens the
# file), and for reference `mutool show FILE grep` (prints every object).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
copies="${2:-12}"
bench="$build/bench/reader_bench"
corpus="${OSTREL_CORPUS:-$here/../shared/corpus}"
for tool in qpdf mutool /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$bench" ] || { echo "build reader_bench first: $bench" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$here/bench/compare-common.sh"
make_reader_files "$work" "$corpus" "$copies"

# Best of three: "seconds kilobytes".
measure() { best_run 3 "$work" "$@"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a <= 0) a = 0.005; printf "%.1f", b / a }'; }
mb() { awk -v k="$1" 'BEGIN{printf "%.0f", k / 1024}'; }

printf "%-12s %-7s %9s %7s | %-16s %9s %7s | %s\n" file mode "ostrel s" MB peer "peer s" MB \
  "time ratio (peer/ostrel), memory ratio"
for f in classic objstm; do
  file="$work/$f.pdf"
  size=$(stat -c %s "$file")
  q=$(measure qpdf --check "$file")
  mt=$(measure mutool show "$file" trailer)
  mg=$(measure mutool show "$file" grep)
  echo "== $f.pdf: $((size / 1048576)) MB, $("$bench" --reader_file="$file" --reader_mode=load)"
  for mode in open load decode; do
    o=$(measure "$bench" --reader_file="$file" --reader_mode="$mode")
    for peer in "qpdf --check:$q" "mutool trailer:$mt" "mutool grep:$mg"; do
      name="${peer%%:*}"
      p="${peer#*:}"
      printf "%-12s %-7s %9s %7s | %-16s %9s %7s | %sx, %sx\n" "$f" "$mode" "${o% *}" "$(mb "${o#* }")" \
        "$name" "${p% *}" "$(mb "${p#* }")" "$(ratio "${o% *}" "${p% *}")" \
        "$(ratio "${o#* }" "${p#* }")"
    done
  done
done
