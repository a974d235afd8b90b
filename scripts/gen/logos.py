#!/usr/bin/env python3
"""Draws the page's icon (favicon.ico): a coloured disc with a "V". The service
logos are drawn by the page itself (frontend/src/components/logos.js).

Pure standard library (zlib + struct), so the pictures are reproducible on any
machine. Run from anywhere:

    python3 scripts/gen/logos.py [output-folder]

Default output: frontend/public/images/engine/.
"""
import math
import os
import struct
import sys
import zlib

SIZE = 64
SUPER = 4  # sub-samples per axis for anti-aliasing

FAVICON = ("V", (64, 158, 255))


def arc(cx, cy, rx, ry, a0, a1, steps=24):
    """Points of an elliptic arc; angles in degrees, counter-clockwise, y up."""
    pts = []
    for i in range(steps + 1):
        t = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + rx * math.cos(t), cy - ry * math.sin(t)))
    return pts


# Glyphs as polylines in a box 0.6 wide and 1 high, y down.
GLYPHS = {
    "B": [
        [(0.0, 0.0), (0.0, 1.0)],
        [(0.0, 0.0), (0.3, 0.0)] + arc(0.3, 0.25, 0.25, 0.25, 90, -90) + [(0.0, 0.5)],
        [(0.0, 0.5), (0.33, 0.5)] + arc(0.33, 0.75, 0.27, 0.25, 90, -90) + [(0.0, 1.0)],
    ],
    "C": [arc(0.33, 0.5, 0.32, 0.5, 45, 315)],
    "D": [
        [(0.0, 0.0), (0.0, 1.0)],
        [(0.0, 0.0), (0.12, 0.0)] + arc(0.12, 0.5, 0.48, 0.5, 90, -90) + [(0.0, 1.0)],
    ],
    "G": [
        arc(0.31, 0.5, 0.3, 0.5, 45, 360),
        [(0.61, 0.5), (0.35, 0.5)],
    ],
    "H": [[(0.0, 0.0), (0.0, 1.0)], [(0.6, 0.0), (0.6, 1.0)], [(0.0, 0.5), (0.6, 0.5)]],
    "P": [
        [(0.0, 1.0), (0.0, 0.0), (0.32, 0.0)] + arc(0.32, 0.27, 0.28, 0.27, 90, -90) + [(0.0, 0.54)],
    ],
    "T": [[(0.0, 0.0), (0.6, 0.0)], [(0.3, 0.0), (0.3, 1.0)]],
    "V": [[(0.0, 0.0), (0.3, 1.0), (0.6, 0.0)]],
    "X": [[(0.0, 0.0), (0.6, 1.0)], [(0.6, 0.0), (0.0, 1.0)]],
    "Y": [[(0.0, 0.0), (0.3, 0.5), (0.6, 0.0)], [(0.3, 0.5), (0.3, 1.0)]],
}


def segments(letter, size):
    em = size * 0.46
    ox = (size - 0.6 * em) / 2
    oy = (size - em) / 2
    segs = []
    for line in GLYPHS[letter]:
        pts = [(ox + x * em, oy + y * em) for x, y in line]
        segs.extend(zip(pts, pts[1:]))
    return segs, em * 0.14


def seg_dist2(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    qx, qy = ax + t * dx - px, ay + t * dy - py
    return qx * qx + qy * qy


def render(letter, colour, size=SIZE):
    segs, stroke = segments(letter, size)
    half2 = (stroke / 2) ** 2
    xs = [p[0] for s in segs for p in s]
    ys = [p[1] for s in segs for p in s]
    pad = stroke
    bx0, bx1, by0, by1 = min(xs) - pad, max(xs) + pad, min(ys) - pad, max(ys) + pad
    c = size / 2
    r2 = (size / 2 - 0.5) ** 2
    n = SUPER * SUPER
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter byte
        for x in range(size):
            disc = ink = 0
            for sy in range(SUPER):
                py = y + (sy + 0.5) / SUPER
                for sx in range(SUPER):
                    px = x + (sx + 0.5) / SUPER
                    if (px - c) ** 2 + (py - c) ** 2 > r2:
                        continue
                    disc += 1
                    if bx0 <= px <= bx1 and by0 <= py <= by1:
                        if any(seg_dist2(px, py, a, b) <= half2 for a, b in segs):
                            ink += 1
            if disc == 0:
                row += bytes(4)
                continue
            k = ink / disc
            rgb = [round(ch * (1 - k) + 255 * k) for ch in colour]
            row += bytes(rgb + [round(255 * disc / n)])
        rows.append(bytes(row))
    return png(size, size, b"".join(rows))


def png(w, h, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(png_bytes, size):
    # One image, stored as PNG (valid in every current icon reader).
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png_bytes), 6 + 16)
    return header + entry + png_bytes


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "frontend", "public", "images", "engine")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "favicon.ico"), "wb") as f:
        f.write(ico(render(*FAVICON, size=32), 32))
    print("favicon written to", out)


if __name__ == "__main__":
    main()
