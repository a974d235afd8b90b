#!/usr/bin/env python3
"""Packs square PNG images (at most 256 pixels) into one Windows icon file, each
image stored whole as a PNG entry, the form Windows Vista and later read.
Standard library only.

    make_ico.py OUT.ico IMAGE.png...
"""
import struct
import sys


def size_of(png):
    if png[:8] != b"\x89PNG\r\n\x1a\n" or png[12:16] != b"IHDR":
        raise SystemExit("not a PNG")
    w, h = struct.unpack(">II", png[16:24])
    if w != h or not 0 < w <= 256:
        raise SystemExit(f"{w}x{h}: icons are square, 256 pixels at most")
    return w


def main(out, images):
    pngs = [open(p, "rb").read() for p in images]
    header = struct.pack("<HHH", 0, 1, len(pngs))
    entries, offset = b"", 6 + 16 * len(pngs)
    for png in pngs:
        size = size_of(png) % 256  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(pngs))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    main(sys.argv[1], sys.argv[2:])
