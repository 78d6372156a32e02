#!/usr/bin/env bash
# Whole-process comparison of AES work with qpdf and mutool: decrypting
# and rewriting large AES-256 files (made with qpdf from the reader
# comparison's large files), and encrypting them with AES-256: wall time
# and peak memory, as ratios to mutool's, in one run.
#
#   bench/compare-aes.sh [BUILD_DIR] [RUNS]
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
[ -x "$tool" ] || { echo "no $tool: build the ostrel_cli target first" >&2; exit 2; }
[ -f "$corpus/manifest.tsv" ] || { echo "no corpus at $corpus" >&2; exit 2; }
command -v qpdf >/dev/null || { echo "qpdf is needed" >&2; exit 2; }
command -v mutool >/dev/null || { echo "mutool is needed" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-compare-XXXXXX")"
trap 'rm -rf "$work"' EXIT
source "$here/compare-common.sh"

# 49 620 pages, classic and with object streams, then encrypted with
# AES-256 (revision 6) and AES-128 (revision 4) by qpdf.
make_reader_files "$work" "$corpus" 12
qpdf --encrypt u o 256 -- "$work/classic.pdf" "$work/aes256.pdf"
qpdf --object-streams=generate --encrypt u o 256 -- "$work/objstm.pdf" "$work/aes256-objstm.pdf"
qpdf --encrypt u o 128 --use-aes=y -- "$work/classic.pdf" "$work/aes128.pdf"

best_of() { best_run "$runs" "$work" "$@"; }

row() {  # input, job name, seconds, peak kB, base seconds, base kB
  printf '%-22s %-40s %8s %8s %8s %8s\n' "$1" "$2" "$3" "$(awk "BEGIN{printf \"%.2f\", $3 / $5}")" \
    "$(awk "BEGIN{printf \"%.1f\", $4 / 1024}")" "$(awk "BEGIN{printf \"%.2f\", $4 / $6}")"
}

printf '%-22s %-40s %8s %8s %8s %8s\n' input job seconds "x mutool" "peak MB" "x mutool"
out="$work/out.pdf"
for input in aes256 aes256-objstm aes128; do
  in="$work/$input.pdf"
  label="$input ($(awk "BEGIN{printf \"%.0f\", $(stat -c %s "$in") / 1e6}") MB)"
  read -r base_t base_m < <(best_of mutool clean -D -p u "$in" "$out")
  row "$label" "mutool clean -D" "$base_t" "$base_m" "$base_t" "$base_m"
  for job in "ostrel rewrite --decrypt|$tool rewrite --decrypt --password u $in $out" \
             "ostrel rewrite --decrypt --object-streams|$tool rewrite --decrypt --object-streams --password u $in $out" \
             "qpdf --decrypt|qpdf --decrypt --password=u $in $out"; do
    read -r -a cmd <<< "${job#*|}"
    read -r t m < <(best_of "${cmd[@]}")
    row "$label" "${job%%|*}" "$t" "$m" "$base_t" "$base_m"
  done
done

# Encrypting: the plain large file to AES-256.
in="$work/classic.pdf"
label="classic ($(awk "BEGIN{printf \"%.0f\", $(stat -c %s "$in") / 1e6}") MB)"
read -r base_t base_m < <(best_of mutool clean -E aes-256 -U u -O o "$in" "$out")
row "$label" "mutool clean -E aes-256" "$base_t" "$base_m" "$base_t" "$base_m"
for job in "ostrel rewrite --encrypt-aes 256|$tool rewrite --encrypt-aes 256 --user-password u --owner-password o $in $out" \
           "qpdf --encrypt u o 256|qpdf --encrypt u o 256 -- $in $out"; do
  read -r -a cmd <<< "${job#*|}"
  read -r t m < <(best_of "${cmd[@]}")
  row "$label" "${job%%|*}" "$t" "$m" "$base_t" "$base_m"
done
