"""Makes the picture-page kinds of the "ultra" bench in a folder, from the photo
pictures photo-*.jpg and the scan pages page-*.png already there, with the colour
profiles Debian ships (/usr/share/color/icc/ghostscript):

  photo72-*.jpg   the photos as they are (joined at 72 ppi: pages of their pixel size)
  iccjpeg-*.jpg   the photos as JPEGs carrying an sRGB profile
  cmyk-*.jpg      the photos as CMYK JPEGs (Adobe's inverted CMYK, as Pillow writes it)
  jpx-*.jp2       the photos as JPEG 2000
  indexed-*.png   the photos cut to 256 colours
  iccscan-*.png   the scans carrying an sRGB profile (Flate in an ICC-based space)
  ccitt-*.tif     the scans as 1-bit CCITT group 4 TIFFs at 300 DPI
"""
import glob
import os
import sys

from PIL import Image

folder = sys.argv[1]
profile = open("/usr/share/color/icc/ghostscript/srgb.icc", "rb").read()
for path in sorted(glob.glob(folder + "/photo-*.jpg")):
    n = os.path.basename(path)[len("photo-"):-len(".jpg")]
    photo = Image.open(path).convert("RGB")
    photo.save(f"{folder}/iccjpeg-{n}.jpg", quality=92, icc_profile=profile)
    photo.convert("CMYK").save(f"{folder}/cmyk-{n}.jpg", quality=92)
    photo.save(f"{folder}/jpx-{n}.jp2", quality_mode="rates", quality_layers=[20])
    photo.quantize(256).save(f"{folder}/indexed-{n}.png")
for path in sorted(glob.glob(folder + "/page-*.png")):
    n = os.path.basename(path)[len("page-"):-len(".png")]
    scan = Image.open(path).convert("RGB")
    scan.save(f"{folder}/iccscan-{n}.png", icc_profile=profile)
    scan.convert("L").point(lambda v: 255 if v > 160 else 0).convert("1").save(
        f"{folder}/ccitt-{n}.tif", compression="group4", dpi=(300, 300))
