#!/usr/bin/env python3
"""Draws the 32 x 32 window icon (a rounded blue tile with a white Z) and
writes it as an 8-bit RGBA PNG. Run by hand when the icon should change:
    python3 src/config/tools/make_icon.py resources/icons/32x32.png
"""
import struct
import sys
import zlib

SIZE = 32
TILE = (37, 99, 235)
MARK = (255, 255, 255)


def coverage(x, y):
    """Fraction of the pixel inside the rounded tile (4 x 4 supersampling)."""
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            cx = min(max(px, 8.0), 24.0)
            cy = min(max(py, 8.0), 24.0)
            if 1.0 <= px <= 31.0 and 1.0 <= py <= 31.0 and (px - cx) ** 2 + (py - cy) ** 2 <= 49.0:
                inside += 1
    return inside / 16


def on_mark(x, y):
    """The Z: two bars and a diagonal, with a 4-pixel stroke."""
    px, py = x + 0.5, y + 0.5
    if 9 <= px <= 23 and (8 <= py <= 12 or 20 <= py <= 24):
        return True
    if 12 < py < 20:
        # Diagonal from the top bar's right end to the bottom bar's left end.
        t = (py - 12) / 8
        centre = 22 - t * 12
        return abs(px - centre) <= 2.4
    return False


def pixels():
    rows = []
    for y in range(SIZE):
        row = bytearray([0])  # filter: none
        for x in range(SIZE):
            alpha = round(coverage(x, y) * 255)
            color = MARK if alpha and on_mark(x, y) else TILE
            row += bytes(color) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main(path):
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
