#!/usr/bin/python3
# The reference for the pages conformance test: what qpdf (through pikepdf)
# says of every page: object number, inherited MediaBox, CropBox falling
# back to the MediaBox (corners ordered, as ostrel prints them), and the
# inherited Rotate.
#
# usage: pages_oracle.py FILE, with the password (if any) on the standard
# input, so that it never shows on a command line. Prints one JSON array.
import json
import sys

import pikepdf

# Levels of /Parent followed for /Rotate; a loop ends there.
MAX_PARENTS = 64


def box(b):
    try:
        v = [float(x) for x in b]
    except (TypeError, ValueError):
        return None
    if len(v) != 4:
        return None
    return [min(v[0], v[2]), min(v[1], v[3]), max(v[0], v[2]), max(v[1], v[3])]


def rotate(obj):
    for _ in range(MAX_PARENTS):
        if obj is None or not isinstance(obj, pikepdf.Dictionary):
            return 0
        if "/Rotate" in obj:
            r = obj.Rotate
            try:
                return int(r)
            except (TypeError, ValueError):
                return None
        obj = obj.get("/Parent")
    return 0


def main():
    password = sys.stdin.read()
    out = []
    with pikepdf.open(sys.argv[1], password=password) as pdf:
        for page in pdf.pages:
            out.append({
                "object": page.obj.objgen[0],
                "mediabox": box(page.mediabox),
                "cropbox": box(page.cropbox),
                "rotate": rotate(page.obj),
            })
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main()
