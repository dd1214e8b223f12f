"""Mean SSIM (luma, 8 x 8 windows) of the pages of two PDFs, both drawn by pdftoppm
at the same resolution: python3 ssim.py A.pdf B.pdf [dpi]. Prints the mean over the
pages and the lowest page."""
import glob
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image


def pages(pdf, folder, dpi):
    subprocess.run(["pdftoppm", "-r", dpi, "-gray", pdf, folder + "/p"], check=True)
    return sorted(glob.glob(folder + "/p-*.pgm"))


def windows(a, size=8):
    h, w = (a.shape[0] // size) * size, (a.shape[1] // size) * size
    return a[:h, :w].reshape(h // size, size, w // size, size)


def ssim(a, b):
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    x, y = windows(a[:h, :w]), windows(b[:h, :w])
    mx, my = x.mean(axis=(1, 3)), y.mean(axis=(1, 3))
    vx, vy = x.var(axis=(1, 3)), y.var(axis=(1, 3))
    cov = (x * y).mean(axis=(1, 3)) - mx * my
    c1, c2 = (0.01 * 255) ** 2, (0.03 * 255) ** 2
    return float((((2 * mx * my + c1) * (2 * cov + c2)) / ((mx * mx + my * my + c1) * (vx + vy + c2))).mean())


dpi = sys.argv[3] if len(sys.argv) > 3 else "75"
with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
    scores = [ssim(np.asarray(Image.open(p), np.float64), np.asarray(Image.open(q), np.float64))
              for p, q in zip(pages(sys.argv[1], one, dpi), pages(sys.argv[2], two, dpi))]
print(f"{np.mean(scores):.3f} {min(scores):.3f}")
