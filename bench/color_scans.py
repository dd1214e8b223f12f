"""Turns the page pictures page-*.png in a folder into color scans in place:
paper tint and sensor noise, seeded per page so every run makes the same files."""
import glob
import sys

import numpy as np
from PIL import Image

for n, path in enumerate(sorted(glob.glob(sys.argv[1] + "/page-*.png"))):
    rnd = np.random.default_rng(100 + n)
    page = np.asarray(Image.open(path).convert("RGB")).astype(np.float32)
    tint = np.array([250, 244, 226], np.float32) / 255.0
    noisy = page * tint + rnd.normal(0, 4, page.shape)
    Image.fromarray(np.clip(noisy, 0, 255).astype(np.uint8), "RGB").save(path)
