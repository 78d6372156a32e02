#!/usr/bin/env python3
"""Fails when a source includes a folder that its layer may not reach.

Usage: check-layers.py REPO_ROOT. The rules are in scripts/layers.txt.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def load_rules(path):
    order, allowed = [], set()
    for line in open(path, encoding="utf-8"):
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "order":
            order = words[1:]
        elif words[0] == "allow" and len(words) >= 4 and words[2] == "->":
            allowed.add((words[1], words[3]))
        else:
            sys.exit(f"layers.txt: cannot read: {line.strip()}")
    return order, allowed


def folder_of(path, order):
    best = None
    for f in order:
        if path == f or path.startswith(f + "/"):
            if best is None or len(f) > len(best):
                best = f
    return best


def is_test(name):
    return name.endswith("_test.cpp") or os.path.basename(name).startswith("test_")


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    order, allowed = load_rules(os.path.join(root, "scripts", "layers.txt"))
    rank = {f: i for i, f in enumerate(order)}
    for f in order:
        if not os.path.isdir(os.path.join(root, f)):
            print(f"check-layers: folder {f} named in layers.txt is missing")
            return 1
    for a, b in allowed:
        if a not in rank or b not in rank:
            print(f"check-layers: allow {a} -> {b} names an unknown folder")
            return 1
    bad = []
    for f in order:
        for dirpath, _, files in os.walk(os.path.join(root, f)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")) or is_test(name):
                    continue
                src = os.path.relpath(os.path.join(dirpath, name), root)
                if folder_of(src, order) != f:
                    continue  # belongs to a nested folder of its own
                for n, line in enumerate(open(os.path.join(root, src), encoding="utf-8",
                                              errors="replace"), 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    to = folder_of(m.group(1), order)
                    if to is None or to == f:
                        continue
                    if rank[to] < rank[f] or (f, to) in allowed:
                        continue
                    bad.append(f"{src}:{n}: {f} may not include {m.group(1)}")
    for b in bad:
        print(b)
    if bad:
        print(f"check-layers: {len(bad)} include(s) outside scripts/layers.txt")
        return 1
    print(f"check-layers: {len(order)} folders, every include within the rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
