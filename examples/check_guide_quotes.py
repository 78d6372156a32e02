#!/usr/bin/env python3
"""Checks that every C++ block of docs/guide.md is a part of the file it
names: the nearest line above the block that names examples/<file> (a
link such as [guide_open.cpp](../examples/guide_open.cpp)). A block must
appear in that file as it stands, line for line; so editing a program
without its quote (or the reverse) fails here.

    check_guide_quotes.py REPO-ROOT
"""
import pathlib
import re
import sys

NAMED = re.compile(r"examples/([A-Za-z0-9_]+\.(?:cpp|h))")


def blocks(lines):
    """(line number, named file, block text) for each ```cpp block."""
    named = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            fence_at = i
            lang = line[3:].strip()
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            if lang == "cpp":
                yield fence_at + 1, named, body
            named = None
        else:
            found = NAMED.findall(line)
            if found:
                named = found[-1]
        i += 1


def main():
    root = pathlib.Path(sys.argv[1])
    guide = (root / "docs" / "guide.md").read_text().splitlines()
    failures = 0
    count = 0
    for at, name, body in blocks(guide):
        count += 1
        if name is None:
            print(f"docs/guide.md:{at}: a C++ block that names no examples/ file")
            failures += 1
            continue
        source = root / "examples" / name
        if not source.exists():
            print(f"docs/guide.md:{at}: examples/{name} does not exist")
            failures += 1
            continue
        text = source.read_text().splitlines()
        n = len(body)
        if n == 0 or not any(text[k:k + n] == body for k in range(len(text) - n + 1)):
            print(f"docs/guide.md:{at}: this block is not a part of examples/{name} as it stands")
            failures += 1
    if count == 0:
        print("docs/guide.md: no C++ blocks found")
        failures += 1
    print(f"{count} quoted blocks checked, {failures} out of step")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
