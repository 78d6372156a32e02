#!/usr/bin/env bash
# The demo: a host program builds a two-page PDF in memory and writes it;
# then the tool inspects, checks and rewrites it.
set -euo pipefail
build="${1:-build}"
tool="$build/tools/ostrel/ostrel"
out="$build/demo"
mkdir -p "$out"
step() { echo; echo "\$ $*"; "$@"; }

step "$build/examples/make_sample" "$out/sample.pdf"
step "$tool" info "$out/sample.pdf"
step "$tool" check "$out/sample.pdf"
step "$tool" show --decoded "$out/sample.pdf" 5
step "$tool" rewrite --object-streams "$out/sample.pdf" "$out/sample-objstm.pdf"
step "$tool" info "$out/sample-objstm.pdf"
step "$tool" rewrite --encrypt-rc4 128 --user-password demo --owner-password owner \
     "$out/sample.pdf" "$out/sample-rc4.pdf"
echo
echo "\$ $tool info $out/sample-rc4.pdf   # no password: exit 3"
"$tool" info "$out/sample-rc4.pdf" || echo "(exit status $?)"
step "$tool" info --password demo "$out/sample-rc4.pdf"
step "$tool" check --password demo "$out/sample-rc4.pdf"
echo
echo "demo: files are in $out"
