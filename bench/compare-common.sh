# Shared by the whole-process comparison scripts (sourced, not run).

# compare_setup CORPUS: checks for the corpus and qpdf, sets have_mutool,
# and makes $work, removed when the script exits.
compare_setup() {
  [ -f "$1/manifest.tsv" ] || { echo "no corpus at $1" >&2; exit 2; }
  command -v qpdf >/dev/null || { echo "qpdf is needed" >&2; exit 2; }
  have_mutool=0
  if command -v mutool >/dev/null; then have_mutool=1; fi
  work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-compare-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
}

# plain_corpus_files CORPUS: the unencrypted, undamaged corpus files (edge
# cases left out), one path a line.
plain_corpus_files() {
  awk -F'\t' -v dir="$1" 'NR > 1 && $7 == "none" && $8 == "no" && $4 != "edge" {print dir "/" $1}' \
    "$1/manifest.tsv"
}

# make_writer_files WORK CORPUS: WORK/merged.pdf, the unencrypted, undamaged
# corpus files joined, and WORK/large.pdf, eight copies of that joined
# again (each copy a file of its own, or qpdf would share their objects).
make_writer_files() {
  local work="$1" corpus="$2" i
  local files=() copies=()
  mapfile -t files < <(plain_corpus_files "$corpus")
  qpdf --empty --pages "${files[@]}" -- "$work/merged.pdf" 2>/dev/null || [ -f "$work/merged.pdf" ]
  for i in 0 1 2 3 4 5 6 7; do
    cp "$work/merged.pdf" "$work/copy$i.pdf"
    copies+=("$work/copy$i.pdf")
  done
  qpdf --empty --pages "${copies[@]}" -- "$work/large.pdf" 2>/dev/null || [ -f "$work/large.pdf" ]
  rm -f "${copies[@]}"
}

# make_reader_files WORK CORPUS COPIES: WORK/classic.pdf and WORK/objstm.pdf,
# the reader comparison's large files (as reader_bench makes them): COPIES
# copies of five corpus files joined, with a classic table and with object
# streams. Each copy gets a name of its own, or qpdf would share objects.
make_reader_files() {
  local work="$1" corpus="$2" copies="$3" c s
  local pages=()
  for ((c = 0; c < copies; c++)); do
    for s in many-pages-2000.pdf real-117-pages-linearized-optimised.pdf \
             real-imagemagick-filters-6-pages.pdf filter-flate-png-predictors.pdf \
             gen-objstm-many-pages.pdf; do
      cp "$corpus/$s" "$work/c$c-$s"
      pages+=("$work/c$c-$s")
    done
  done
  qpdf --empty --pages "${pages[@]}" -- "$work/classic.pdf"
  qpdf --empty --object-streams=generate --pages "${pages[@]}" -- "$work/objstm.pdf"
  rm -f "${pages[@]}"
}

# best_run RUNS WORK CMD...: "seconds peak_kB" of the fastest of RUNS runs,
# or "nan nan" when the command fails (qpdf's exit 3, warnings only, is
# success). Wall time from the clock in nanoseconds (GNU time rounds to
# 10 ms, which hides the small files); peak memory from GNU time.
best_run() {
  local runs="$1" work="$2" best="" mem="" i t m t0 t1 rc
  shift 2
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    rc=0
    /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || rc=$?
    t1=$(date +%s%N)
    if [ "$rc" -ne 0 ] && [ "$rc" -ne 3 ]; then
      echo "failed: $* ($(head -c 300 "$work/err"))" >&2
      echo "nan nan"
      return
    fi
    t=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b - a) / 1e9}')
    m=$(tail -n 1 "$work/time")
    if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; mem=$m; fi
  done
  echo "$best $mem"
}
