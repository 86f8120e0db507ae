#!/usr/bin/env python3
"""Draws the recording windows' pictures of the UI package (res/Score, res/ScoreRankWnd, res/Recording): the
score digits and plus sign, the rank badges, the default album picture and the watermark. Shapes are
supersampled 4x4 per pixel and written as RGBA PNGs with the standard library only. Run again after changing
a shape."""
import os
import struct
import sys
import zlib

SS = 4
RED = (240, 79, 67)


def png(path, w, h, pixel):
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = pixel(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / (SS * SS)
            rgb = [int(round(acc[i] / acc[3])) for i in range(3)] if acc[3] > 0 else [0, 0, 0]
            rows += bytes(rgb + [int(round(alpha))])
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def inside(px, py, boxes):
    return any(x0 <= px < x1 and y0 <= py < y1 for x0, y0, x1, y1 in boxes)


# Seven segments of a 20 x 28 digit: a top, b upper right, c lower right, d bottom, e lower left, f upper left,
# g middle.
SEG = {
    "a": (4, 2, 16, 5), "b": (15, 4, 18, 14), "c": (15, 14, 18, 24), "d": (4, 23, 16, 26),
    "e": (2, 14, 5, 24), "f": (2, 4, 5, 14), "g": (4, 12.5, 16, 15.5),
}
DIGITS = ["abcdef", "bc", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg", "abcdfg"]


def digit(n):
    boxes = [SEG[s] for s in DIGITS[n]]
    return lambda x, y: RED + (255,) if inside(x, y, boxes) else (0, 0, 0, 0)


def plus(x, y):
    return RED + (255,) if inside(x, y, [(3, 12.5, 17, 15.5), (8.5, 7, 11.5, 21)]) else (0, 0, 0, 0)


def badge(color, rings):
    def px(x, y):
        d = ((x - 50) ** 2 + (y - 50) ** 2) ** 0.5
        if d > 48:
            return (0, 0, 0, 0)
        for i in range(rings):
            if abs(d - (40 - 7 * i)) < 1.5:
                return (255, 255, 255, 255)
        return color + (255,)
    return px


def album(x, y):
    d = ((x - 40) ** 2 + (y - 40) ** 2) ** 0.5
    if d < 6:
        return (240, 240, 240, 255)
    if d < 30:
        return (60, 60, 60, 255)
    return (200, 200, 200, 255)


def watermark(x, y):
    return (255, 255, 255, 96) if 2 <= x < 62 and 2 <= y < 22 else (0, 0, 0, 0)


def main(root):
    for n in range(10):
        png(os.path.join(root, "Score", "%d.png" % n), 20, 28, digit(n))
    png(os.path.join(root, "Score", "add.png"), 20, 28, plus)
    ranks = [("c", (120, 120, 120), 1), ("b", (70, 130, 200), 1), ("a", (60, 170, 90), 2),
             ("s", (230, 170, 40), 2), ("ss", (240, 120, 40), 3), ("sss", RED, 4)]
    for name, color, rings in ranks:
        png(os.path.join(root, "ScoreRankWnd", "icon_big_%s.png" % name), 100, 100, badge(color, rings))
    png(os.path.join(root, "Recording", "publish_defaul_album.png"), 80, 80, album)
    png(os.path.join(root, "Recording", "WM.png"), 64, 24, watermark)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    main(sys.argv[1] if len(sys.argv) > 1 else
         os.path.join(here, "..", "..", "outside", "Common", "package", "Vocora", "res"))
