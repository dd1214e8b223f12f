#!/usr/bin/env python3
"""Makes public/assets/fonts/Zantrel-Logo.woff2, the wordmark face.

It is Comfortaa Bold (SIL Open Font License 1.1, Debian package fonts-comfortaa)
cut down to the letters of the product name. A modified copy may not carry the
original's reserved font name, so the family is renamed; the copyright and
licence entries stay. Needs python3-fonttools and python3-brotli.
"""
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

SOURCE = '/usr/share/fonts/truetype/comfortaa/Comfortaa-Bold.ttf'
TARGET = Path(__file__).resolve().parent.parent / 'public/assets/fonts/Zantrel-Logo.woff2'
NAMES = {1: 'Zantrel Logo', 2: 'Regular', 3: 'Zantrel Logo Regular', 4: 'Zantrel Logo', 6: 'ZantrelLogo-Regular'}

options = subset.Options()
options.flavor = 'woff2'
options.hinting = False
options.name_IDs = [0, 1, 2, 3, 4, 5, 6, 13, 14]
options.layout_features = ['kern', 'liga']

font = TTFont(SOURCE)
subsetter = subset.Subsetter(options)
subsetter.populate(text='Zantrel')
subsetter.subset(font)
for record in font['name'].names:
    if record.nameID in NAMES:
        record.string = NAMES[record.nameID]
font.flavor = 'woff2'
TARGET.parent.mkdir(parents=True, exist_ok=True)
font.save(TARGET)
print(f'{TARGET}: {TARGET.stat().st_size} bytes')
