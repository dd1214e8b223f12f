#!/usr/bin/env python3
"""Draws public/zantrel-icon.png (256 x 256) and public/zantrel-logo.png (1024 x 1024).

A rounded square in the brand red with the wordmark's "Z" in white. Needs
python3-pil and fonts-comfortaa (SIL Open Font License 1.1).
"""
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

FONT = '/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf'
PUBLIC = Path(__file__).resolve().parent.parent / 'public'
TOP, BOTTOM = (239, 68, 68), (185, 28, 28)


def draw(size):
    scale = 4  # drawn large, then reduced, for smooth edges
    side = size * scale
    gradient = Image.new('RGBA', (side, side))
    pixels = gradient.load()
    for y in range(side):
        t = y / (side - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)) + (255,)
        for x in range(side):
            pixels[x, y] = colour
    mask = Image.new('L', (side, side), 0)
    margin = side // 16
    ImageDraw.Draw(mask).rounded_rectangle(
        (margin, margin, side - margin, side - margin), radius=side // 5, fill=255)
    picture = Image.new('RGBA', (side, side), (0, 0, 0, 0))
    picture.paste(gradient, (0, 0), mask)
    font = ImageFont.truetype(FONT, int(side * 0.62))
    ImageDraw.Draw(picture).text((side / 2, side / 2), 'Z', font=font, fill='white', anchor='mm')
    return picture.resize((size, size), Image.LANCZOS)


for name, size in (('zantrel-icon.png', 256), ('zantrel-logo.png', 1024)):
    target = PUBLIC / name
    draw(size).save(target, optimize=True)
    print(f'{target}: {target.stat().st_size} bytes')
