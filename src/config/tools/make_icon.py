#!/usr/bin/env python3
"""Draws the application icon (a rounded blue tile with a white Z) at any size
and writes it as an 8-bit RGBA PNG. Run by hand when the icon should change:
    python3 src/config/tools/make_icon.py resources/icons/32x32.png
    python3 src/config/tools/make_icon.py --all resources/icons/hicolor
The first form draws the 32 x 32 window icon; the second the desktop's icon
theme sizes, named as the theme folders want them. The drawing is made on a
32-unit grid and scaled, so every size shows the same shape.
"""
import os
import struct
import sys
import zlib

GRID = 32
TILE = (37, 99, 235)
MARK = (255, 255, 255)
# Folder name (below the theme) and pixel size of every icon the desktop asks for.
THEME_SIZES = [("16x16", 16), ("24x24", 24), ("32x32", 32), ("48x48", 48), ("64x64", 64),
               ("128x128", 128), ("128x128@2", 256), ("256x256", 256), ("512x512", 512)]
ICON_NAME = "dev.corvane.zantrel.png"


def in_tile(px, py):
    cx = min(max(px, 8.0), 24.0)
    cy = min(max(py, 8.0), 24.0)
    return 1.0 <= px <= 31.0 and 1.0 <= py <= 31.0 and (px - cx) ** 2 + (py - cy) ** 2 <= 49.0


def on_mark(px, py):
    """The Z: two bars and a diagonal, with a 4-unit stroke."""
    if 9 <= px <= 23 and (8 <= py <= 12 or 20 <= py <= 24):
        return True
    if 12 < py < 20:
        # Diagonal from under the top bar's right end to over the bottom bar's left end.
        left = 9 + (20 - py) / 8 * 10
        return left <= px <= left + 4
    return False


def pixels(size):
    """Rows of RGBA pixels, each pixel sampled 4 x 4 times for smooth edges."""
    scale = GRID / size
    rows = []
    for y in range(size):
        row = bytearray([0])  # filter: none
        for x in range(size):
            tile = mark = 0
            for sy in range(4):
                for sx in range(4):
                    px, py = (x + (sx + 0.5) / 4) * scale, (y + (sy + 0.5) / 4) * scale
                    if in_tile(px, py):
                        tile += 1
                        mark += on_mark(px, py)
            alpha = round(tile / 16 * 255)
            share = mark / tile if tile else 0.0
            color = [round(t + (m - t) * share) for t, m in zip(TILE, MARK)]
            row += bytes(color) + bytes([alpha])
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(size), 9)) +
           chunk(b"IEND", b""))
    with open(path, "wb") as out:
        out.write(png)


def main(args):
    if args[:1] == ["--all"]:
        for folder, size in THEME_SIZES:
            target = os.path.join(args[1], folder, "apps")
            os.makedirs(target, exist_ok=True)
            write_png(os.path.join(target, ICON_NAME), size)
    else:
        write_png(args[0], GRID)


if __name__ == "__main__":
    main(sys.argv[1:])
