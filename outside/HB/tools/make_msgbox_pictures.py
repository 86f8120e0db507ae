#!/usr/bin/env python3
"""Draws the message box's pictures of the UI package (res/MessageBox/*.png): shapes supersampled 4x4 per
pixel, written as RGBA PNGs with the standard library only. Run again after changing a shape."""
import math
import os
import struct
import sys
import zlib

SS = 4


def png(path, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = pixel((x + (sx + 0.5) / SS), (y + (sy + 0.5) / SS))
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [int(round(acc[i] / acc[3])) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            rows.extend(bytes(rgb + [int(round(alpha * 255))]))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    out += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out)


def over(top, bottom):
    """Source-over of two (r, g, b, a) with a in 0..1."""
    ta, ba = top[3], bottom[3]
    a = ta + ba * (1 - ta)
    if a == 0:
        return (0, 0, 0, 0)
    return tuple((top[i] * ta + bottom[i] * ba * (1 - ta)) / a for i in range(3)) + (a,)


def in_round_rect(x, y, l, t, r, b, rad):
    if x < l or x >= r or y < t or y >= b:
        return False
    cx = min(max(x, l + rad), r - rad)
    cy = min(max(y, t + rad), b - rad)
    return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def panel(x, y):
    # A white panel with a grey edge and rounded corners (drawn as a nine-grid of margins 8).
    if in_round_rect(x, y, 1, 1, 31, 31, 5):
        return (255, 255, 255, 1.0)
    if in_round_rect(x, y, 0, 0, 32, 32, 6):
        return (190, 194, 200, 1.0)
    return (0, 0, 0, 0)


def info(x, y):
    c = (x - 16) ** 2 + (y - 16) ** 2
    if c > 15 * 15:
        return (0, 0, 0, 0)
    blue = (30, 111, 217, 1.0)
    if (x - 16) ** 2 + (y - 9.5) ** 2 <= 2.3 ** 2 or (14 <= x < 18 and 13 <= y < 25):
        return (255, 255, 255, 1.0)
    return blue


def cross(color, ring):
    def pixel(x, y):
        d1 = abs((x - 8) - (y - 8)) / math.sqrt(2)
        d2 = abs((x - 8) + (y - 8)) / math.sqrt(2)
        inside = 3.5 <= x <= 12.5 and 3.5 <= y <= 12.5
        base = (0, 0, 0, 0)
        if ring and (x - 8) ** 2 + (y - 8) ** 2 <= 8 * 8:
            base = ring
        if inside and min(d1, d2) <= 0.8:
            return over(color, base)
        return base
    return pixel


def main(folder):
    os.makedirs(folder, exist_ok=True)
    png(os.path.join(folder, "bg.png"), 32, 32, panel)
    png(os.path.join(folder, "info.png"), 32, 32, info)
    png(os.path.join(folder, "close_normal.png"), 16, 16, cross((120, 120, 120, 1.0), None))
    png(os.path.join(folder, "close_hover.png"), 16, 16, cross((255, 255, 255, 1.0), (232, 72, 85, 1.0)))
    png(os.path.join(folder, "close_pressed.png"), 16, 16, cross((255, 255, 255, 1.0), (190, 40, 52, 1.0)))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "res/MessageBox")
