#!/usr/bin/env python3
"""Draws the program icon (backend/shell/icon.png): a rounded blue square with a
white V and a speech mark. Standard library only; 4x supersampling for smooth edges."""
import math
import struct
import sys
import zlib

SIZE = 256
SS = 4
N = SIZE * SS


def inside_rounded(x, y, r):
    lo, hi = r, N - 1 - r
    cx = min(max(x, lo), hi)
    cy = min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def dist_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


def sample(x, y):
    """Colour (r, g, b, a) of one supersample."""
    if not inside_rounded(x, y, 56 * SS):
        return (0, 0, 0, 0)
    t = (x + y) / (2 * N)
    top, bottom = (37, 99, 235), (14, 165, 233)
    bg = tuple(round(top[i] * (1 - t) + bottom[i] * t) for i in range(3))
    # The V: two strokes meeting low in the middle.
    w = 26 * SS
    ax, ay = 70 * SS, 66 * SS
    mx, my = 128 * SS, 190 * SS
    bx, by = 186 * SS, 66 * SS
    if dist_segment(x, y, ax, ay, mx, my) <= w / 2 or dist_segment(x, y, bx, by, mx, my) <= w / 2:
        return (255, 255, 255, 255)
    # An amber speech mark at the upper right.
    if math.hypot(x - 200 * SS, y - 60 * SS) <= 20 * SS:
        return (251, 191, 36, 255)
    return bg + (255,)


def main(out):
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for x in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = sample(x * SS + sx, y * SS + sy)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            if a:
                row += bytes((round(acc[0] / a), round(acc[1] / a), round(acc[2] / a),
                              round(a / (SS * SS))))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "icon.png")
