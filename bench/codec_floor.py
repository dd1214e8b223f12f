#!/usr/bin/env python3
"""The codec floor of one PDF for an image preset: the processor time
libjpeg-turbo alone (through Pillow) needs to decode the JPEG candidates and to
encode every candidate image as a JPEG at the preset's quality with computed
tables, as the engine does. Other decodings (Flate, JPEG 2000) are done before
the clock starts; the pixels an encoding gets are the image's own samples.

    codec_floor.py FILE QUALITY      prints the floor in CPU seconds
"""
import io
import json
import subprocess
import sys
import time

from PIL import Image

CODINGS = {"/FlateDecode", "/DCTDecode", "/JPXDecode"}


def filter_name(value):
    while isinstance(value, list):
        if not value:
            return ""
        value = value[0]
    return value if isinstance(value, str) else ""


def candidates(path):
    listing = json.loads(subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", path],
                                        check=True, capture_output=True).stdout)
    objects = listing["qpdf"][1]
    images, masks = [], set()
    for key, value in objects.items():
        stream = value.get("stream") if isinstance(value, dict) else None
        if not stream or stream["dict"].get("/Subtype") != "/Image":
            continue
        entries = stream["dict"]
        for mask in ("/SMask", "/Mask"):
            if isinstance(entries.get(mask), str):
                masks.add(entries[mask])
        if not all(isinstance(entries.get(k), int) for k in ("/BitsPerComponent", "/Width", "/Height")):
            continue
        if entries["/BitsPerComponent"] >= 8 and entries["/Width"] >= 4 and entries["/Height"] >= 4 \
                and filter_name(entries.get("/Filter")) in CODINGS:
            images.append((key.removeprefix("obj:"), entries))
    return [(ref, entries) for ref, entries in images if ref not in masks]


def stream_bytes(path, ref, mode):
    number = ref.split()[0]
    return subprocess.run(["qpdf", f"--show-object={number}", mode, path], check=True, capture_output=True).stdout


def main():
    path, quality = sys.argv[1], int(sys.argv[2])
    work = []
    for ref, entries in candidates(path):
        width, height = entries["/Width"], entries["/Height"]
        if filter_name(entries.get("/Filter")) == "/DCTDecode":
            work.append(("jpeg", stream_bytes(path, ref, "--raw-stream-data")))
            continue
        if filter_name(entries.get("/Filter")) == "/JPXDecode":
            picture = Image.open(io.BytesIO(stream_bytes(path, ref, "--raw-stream-data")))
            picture.load()
        else:
            samples = stream_bytes(path, ref, "--filtered-stream-data")
            per_pixel = len(samples) // (width * height * (entries["/BitsPerComponent"] // 8))
            mode = {1: "L", 3: "RGB", 4: "CMYK"}.get(per_pixel)
            if mode is None or entries["/BitsPerComponent"] != 8:
                continue
            picture = Image.frombytes(mode, (width, height), samples[: width * height * per_pixel])
        if picture.mode not in ("L", "RGB"):
            picture = picture.convert("RGB")
        work.append(("pixels", picture))
    # The least of three rounds: the machine may be shared.
    rounds = []
    for _ in range(3):
        start = time.process_time()
        for kind, item in work:
            picture = Image.open(io.BytesIO(item)) if kind == "jpeg" else item
            if kind == "jpeg":
                picture.load()
                if picture.mode not in ("L", "RGB"):
                    picture = picture.convert("RGB")
            picture.save(io.BytesIO(), "JPEG", quality=quality, optimize=True, subsampling="4:2:0")
        rounds.append(time.process_time() - start)
    print(f"{min(rounds):.3f} {len(work)}")

if __name__ == "__main__":
    main()
