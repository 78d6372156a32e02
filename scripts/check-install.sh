#!/usr/bin/env bash
# Installs a build into a temporary prefix and, without LD_LIBRARY_PATH,
# runs what was installed: the tool, a host program built against the
# prefix with find_package(Ostrel) and one built with pkg-config, and the
# README's code snippets compiled with every warning an error.
set -euo pipefail
build="$(cd "$1" && pwd)"
src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null

# The tool finds its libraries through its run path.
"$prefix/bin/ostrel" --version
printf '%%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n' > "$work/t.pdf"
off2=$(grep -abo '^2 0 obj' "$work/t.pdf" | cut -d: -f1)
xref=$(stat -c %s "$work/t.pdf")
printf 'xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n%010d 00000 n \ntrailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' \
  "$off2" "$xref" >> "$work/t.pdf"
"$prefix/bin/ostrel" check "$work/t.pdf"

cmake -S "$src/examples/host" -B "$work/cmake-build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
"$work/cmake-build/host"

pc="$(find "$prefix" -name ostrel.pc | head -1)"
export PKG_CONFIG_PATH="$(dirname "$pc")"
c++ -std=c++20 "$src/examples/host/main.cpp" -o "$work/host-pc" $(pkg-config --cflags --libs ostrel)
"$work/host-pc"

# Every ```cpp block of the README, in order, as the body of one function.
{
  echo '#include <ostrel/ostrel.h>'
  echo 'void ReadmeSnippets() {'
  awk '/^```cpp$/ { keep = 1; next } /^```$/ { keep = 0 } keep' "$src/README.md"
  echo '}'
  echo 'int main() { return 0; }'
} > "$work/readme.cpp"
grep -q "stream->Decode()" "$work/readme.cpp"  # the snippets were found
c++ -std=c++20 -Wall -Wextra -Werror "$work/readme.cpp" -o "$work/readme" \
    $(pkg-config --cflags --libs ostrel)
"$work/readme"
echo "install check: the tool, find_package and pkg-config hosts ran without LD_LIBRARY_PATH; README snippets compiled"
