#!/usr/bin/env python3
"""Compares the binary interface of a build with scripts/abi-baseline/.

Usage: check-abi.py [--update] SOURCE_DIR BUILD_DIR

Two parts, one baseline file each:
- layouts.txt: size and member offsets of every class declared with
  OSTREL_API, and of the plain structures hosts pass to the library,
  as clang lays them out (the same Itanium layout g++ uses);
- lib*.txt: the exported symbols of each shared library, demangled.

Hosts read the public members directly and call the exported symbols,
so a change to either breaks them. After a change that means to alter
the interface, rerun with --update (`make abi-baseline`) and commit the
baseline with the change.
"""
import difflib
import os
import re
import subprocess
import sys
import tempfile

# Passed to the library by value or by pointer without an export macro.
PLAIN_STRUCTS = ["DecodeParams", "_tag_Ostp_FilterParam", "_tag_Ostp_CompressParam",
                 "JPGEncoderData"]
FOLDERS = ["platform", "objects", "reader", "streams", "security", "writer", "helpers",
           "content", "colour", "functions"]
LIBRARIES = {
    "libostrel.txt": "libostrel.so",
    "libostrel-runtime.txt": "platform/runtime/libostrel-runtime.so",
    "libostrel-codec.txt": "platform/codec/libostrel-codec.so",
}
EXPORTED = re.compile(r"^\s*(?:class|struct)\s+OSTREL_API\s+(\w+)", re.M)
STRUCT = re.compile(r"^\s*struct\s+(\w+)\s*(?:final\s*)?\{", re.M)
HEAD = re.compile(r"^\s*0 \| (?:class|struct|union) (\S+)")
# Anonymous members are named by their line, which moves with any edit.
ANON = re.compile(r"\((?:anonymous|unnamed) at [^)]*\)")


def public_headers(src):
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if name.endswith(".h") and not name.startswith("test_") \
                        and not name.endswith("_internal.h"):
                    yield os.path.relpath(os.path.join(dirpath, name), src)


def layouts(src, build):
    headers, classes = [], []
    for h in sorted(public_headers(src)):
        text = open(os.path.join(src, h), encoding="utf-8").read()
        found = EXPORTED.findall(text) + [s for s in STRUCT.findall(text) if s in PLAIN_STRUCTS]
        if found:
            headers.append(h)
            classes += found
    missing = set(PLAIN_STRUCTS) - set(classes)
    if missing:
        sys.exit(f"check-abi: not found in the headers: {', '.join(sorted(missing))}")
    classes = sorted(set(classes))
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as tu:
        for h in headers:
            tu.write(f'#include "{h}"\n')
        for c in classes:
            tu.write(f"static_assert(sizeof(::{c}) > 0);\n")
    try:
        out = subprocess.run(
            [os.environ.get("CLANGXX", "clang++"), "-std=c++20", "-fsyntax-only",
             "-Xclang", "-fdump-record-layouts",
             "-I", src, "-I", os.path.join(src, "platform/runtime"),
             "-I", os.path.join(src, "platform/codec"), "-I", os.path.join(build, "include"),
             tu.name], capture_output=True, text=True)
    finally:
        os.unlink(tu.name)
    if out.returncode != 0:
        sys.exit(f"check-abi: clang++ could not read the headers:\n{out.stderr}")
    blocks = {}
    for block in out.stdout.split("*** Dumping AST Record Layout\n"):
        lines = [ANON.sub("(anonymous)", l.rstrip()) for l in block.strip("\n").splitlines()]
        if not lines:
            continue
        m = HEAD.match(lines[0])
        name = m.group(1) if m else ""
        if name in classes:
            blocks[name] = "\n".join(lines)
    lost = set(classes) - set(blocks)
    if lost:
        sys.exit(f"check-abi: no layout for {', '.join(sorted(lost))}")
    return "".join(blocks[c] + "\n\n" for c in classes)


def symbols(path):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", path],
                         capture_output=True, text=True, check=True).stdout
    names = {line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2}
    return "".join(n + "\n" for n in sorted(names))


def main():
    args = sys.argv[1:]
    update = "--update" in args
    args = [a for a in args if a != "--update"]
    if len(args) != 2:
        sys.exit(__doc__)
    src, build = (os.path.abspath(a) for a in args)
    base = os.path.join(src, "scripts", "abi-baseline")
    now = {"layouts.txt": layouts(src, build)}
    for txt, lib in LIBRARIES.items():
        now[txt] = symbols(os.path.join(build, lib))
    if update:
        os.makedirs(base, exist_ok=True)
        for txt, text in now.items():
            open(os.path.join(base, txt), "w", encoding="utf-8").write(text)
        print(f"check-abi: baseline written to {base}")
        return 0
    failed = False
    for txt, text in now.items():
        path = os.path.join(base, txt)
        was = open(path, encoding="utf-8").read() if os.path.exists(path) else ""
        if was != text:
            failed = True
            sys.stdout.writelines(difflib.unified_diff(
                was.splitlines(True), text.splitlines(True),
                f"baseline/{txt}", f"build/{txt}"))
    if failed:
        print("check-abi: the binary interface differs from scripts/abi-baseline/ (above).\n"
              "A change meant to alter it: run `make abi-baseline` and commit the baseline.")
        return 1
    print(f"check-abi: layouts and the symbols of {len(LIBRARIES)} libraries match the baseline")
    return 0


if __name__ == "__main__":
    sys.exit(main())
