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
sources=(many-pages-2000.pdf real-117-pages-linearized-optimised.pdf
         real-imagemagick-filters-6-pages.pdf filter-flate-png-predictors.pdf
         gen-objstm-many-pages.pdf)
pages=()
for ((c = 0; c < copies; c++)); do
  for s in "${sources[@]}"; do
    cp "$corpus/$s" "$work/c$c-$s"
    pages+=("$work/c$c-$s")
  done
done
qpdf --empty --pages "${pages[@]}" -- "$work/classic.pdf"
qpdf --empty --object-streams=generate --pages "${pages[@]}" -- "$work/objstm.pdf"

# Best of three: "seconds kilobytes". Wall time from the clock in
# nanoseconds (GNU time rounds to 10 ms); peak memory from GNU time.
measure() {
  local best="" t m t0 t1
  for _ in 1 2 3; do
    t0=$(date +%s%N)
    /usr/bin/time -o "$work/time" -f "%M" "$@" > /dev/null 2>&1 || true
    t1=$(date +%s%N)
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b - a) / 1e9}')
    m=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="${best% *}" 'BEGIN{exit !(a<b)}'; then best="$t $m"; fi
  done
  echo "$best"
}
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
