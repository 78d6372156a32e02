#!/usr/bin/python3
# The reference decoding of the corpus conformance test: writes the data of
# every stream of a PDF as qpdf decodes it (through pikepdf, generalized
# filters only: image codecs are left alone), one file per object.
#
# usage: stream_oracle.py FILE OUTDIR, with the password (if any) on the
# standard input, so that it never shows on a command line.
# OUTDIR/index.txt gets one line per stream: "number generation ok|skip".
import os
import sys

import pikepdf


def main():
    path, out = sys.argv[1], sys.argv[2]
    password = sys.stdin.read()
    with pikepdf.open(path, password=password) as pdf, \
            open(os.path.join(out, "index.txt"), "w") as index:
        for obj in pdf.objects:
            if not isinstance(obj, pikepdf.Stream):
                continue
            num, gen = obj.objgen
            try:
                data = obj.read_bytes()
            except pikepdf.PdfError:
                index.write("%d %d skip\n" % (num, gen))
                continue
            with open(os.path.join(out, "%d_%d" % (num, gen)), "wb") as f:
                f.write(data)
            index.write("%d %d ok\n" % (num, gen))


if __name__ == "__main__":
    main()
