#!/usr/bin/env bash
# Wall and processor time (the engine with its page-rendering worker) and peak memory
# of the "ultra" preset against a Ghostscript rasterization at the same resolution
# and JPEG quality (gs -r150 -dJPEGQ=40, one JPEG per page, joined by img2pdf), side
# by side on the same files.
#
#   bench/bench_ultra.sh [build-dir]      (default: build)
#   BASELINE_ENGINE=/path/to/zantrel-engine bench/bench_ultra.sh   adds an earlier build
#
# The corpus is made from PDFs found on the machine: text manuals from
# /usr/share/doc, a gray scan-like file (manual pages rendered to JPEGs at 200 DPI),
# full-page color scans (300 DPI, paper tint and sensor noise, stored as Flate with
# PNG predictors; once on pages of their own size, once on the larger pages a
# picture without a resolution gets), photo pages (smooth color fields with
# grain, as PNG and as JPEG), and the picture-page kinds of picture_pages.py: JPEG
# photos at 72 ppi on pages of their pixel size, ICC-based, CMYK and JPEG 2000
# photos (the JPEG 2000 ones also at 300 ppi), indexed photos, colour scans in an ICC-based space and 1-bit CCITT scans
# at 300 DPI. Nothing is downloaded. Each "ultra" output's pages are compared with
# the reference's by SSIM (ssim.py: luma, both drawn by pdftoppm at 75 DPI).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
engine="${ZANTREL_ENGINE:-$build/bin/zantrel-engine}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/zantrel-bench-ultra}"
py="${PYTHON:-/usr/bin/python3}"
baseline="${BASELINE_ENGINE:-}"
for tool in gs img2pdf pdftoppm qpdf python3 "$py" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$engine" ] || { echo "missing $engine: build first" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "missing $baseline" >&2; exit 1; }

mkdir -p "$work/corpus" "$work/out"
corpus="$work/corpus"

# ---- corpus
take_pdf() {  # source name
  local source="$1" name="$2"
  [ -s "$corpus/$name" ] && return 0
  case "$source" in
    *.gz) gzip -dc "$source" > "$corpus/$name" ;;
    *) cp "$source" "$corpus/$name" ;;
  esac
}
for candidate in /usr/share/doc/valgrind/valgrind_manual.pdf.gz /usr/share/doc/libtasn1-doc/libtasn1.pdf \
                 /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf /usr/share/doc/bzip2/manual.pdf.gz; do
  [ -e "$candidate" ] && take_pdf "$candidate" "text-$(basename "${candidate%.gz}")"
done
texts=("$corpus"/text-*.pdf)
first_text="${texts[0]}"
if [ ! -s "$corpus/scan.pdf" ]; then
  mkdir -p "$work/scan" && rm -f "$work/scan"/*
  pdftoppm -r 200 -gray -jpeg -jpegopt quality=80 -f 1 -l 20 "$first_text" "$work/scan/page"
  img2pdf "$work/scan"/page-*.jpg -o "$corpus/scan.pdf"
fi
if [ ! -s "$corpus/photo.pdf" ]; then
  mkdir -p "$work/photo" && rm -f "$work/photo"/*
  # Smooth color fields with grain, written as PNG: busy enough to stand for photographs.
  python3 - "$work/photo" <<'PY'
import math, random, struct, sys, zlib
def png(path, w, h, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                  + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
for i in range(8):
    rnd = random.Random(i)
    w, h = 1500, 1000
    waves = [(rnd.uniform(0.002, 0.02), rnd.uniform(0.002, 0.02), rnd.uniform(0, 6.3)) for _ in range(9)]
    rows = []
    for y in range(h):
        row = bytearray(w * 3)
        for c in range(3):
            fx, fy, ph = waves[c * 3]
            gx, gy, qh = waves[c * 3 + 1]
            for x in range(w):
                v = 128 + 70 * math.sin(fx * x + fy * y + ph) + 50 * math.sin(gx * x - gy * y + qh) + rnd.randint(-12, 12)
                row[x * 3 + c] = 0 if v < 0 else 255 if v > 255 else int(v)
        rows.append(bytes(row))
    png(f"{sys.argv[1]}/photo-{i:02d}.png", w, h, rows)
PY
  img2pdf --pagesize A4^T "$work/photo"/photo-*.png -o "$corpus/photo.pdf"
fi

# Full-page color scans: manual pages at 300 DPI with paper tint and sensor noise,
# as PNG (Flate with PNG predictors in the PDF).
if [ ! -s "$corpus/scan-colour-300dpi.pdf" ] || [ ! -s "$corpus/scan-colour-flate.pdf" ]; then
  mkdir -p "$work/colour" && rm -f "$work/colour"/*
  pdftoppm -r 300 -png -f 1 -l 4 "$first_text" "$work/colour/page"
  "$py" "$root/bench/color_scans.py" "$work/colour"
  img2pdf --imgsize 300dpi "$work/colour"/page-*.png -o "$corpus/scan-colour-300dpi.pdf"
  img2pdf "$work/colour"/page-*.png -o "$corpus/scan-colour-flate.pdf"
fi
if [ ! -s "$corpus/photos-jpeg.pdf" ]; then
  mkdir -p "$work/photo-jpeg" && rm -f "$work/photo-jpeg"/*
  "$py" - "$work/photo-jpeg" <<'PY'
import sys
import numpy as np
from PIL import Image
for i in range(10):
    rnd = np.random.default_rng(i)
    h, w = 1200, 1600
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    planes = []
    for c in range(3):
        f = rnd.uniform(0.002, 0.02, 4)
        v = 128 + 70 * np.sin(f[0] * x + f[1] * y + c) + 50 * np.sin(f[2] * x - f[3] * y + 2 * c)
        planes.append(v + rnd.integers(-12, 13, (h, w)))
    rgb = np.clip(np.stack(planes, axis=2), 0, 255).astype(np.uint8)
    Image.fromarray(rgb, "RGB").save(f"{sys.argv[1]}/photo-{i:02d}.jpg", quality=92)
PY
  img2pdf "$work/photo-jpeg"/photo-*.jpg -o "$corpus/photos-jpeg.pdf"
fi

# The picture-page kinds: made from the photos and the colour scans above by
# picture_pages.py (Pillow, with the sRGB profile Debian ships with Ghostscript).
kinds="$work/kinds"
if [ ! -s "$corpus/photo-72ppi.pdf" ]; then
  mkdir -p "$kinds" && rm -f "$kinds"/*
  cp "$work/photo-jpeg"/photo-0[0-5].jpg "$kinds/"
  cp "$work/colour"/page-*.png "$kinds/"
  "$py" "$root/bench/picture_pages.py" "$kinds"
  img2pdf --imgsize 72dpi "$kinds"/photo-*.jpg -o "$corpus/photo-72ppi.pdf"
  img2pdf "$kinds"/iccjpeg-*.jpg -o "$corpus/photo-icc-jpeg.pdf"
  img2pdf "$kinds"/cmyk-*.jpg -o "$corpus/photo-cmyk-jpeg.pdf"
  img2pdf "$kinds"/jpx-*.jp2 -o "$corpus/photo-jpeg2000.pdf"
  img2pdf "$kinds"/indexed-*.png -o "$corpus/photo-indexed.pdf"
  img2pdf --imgsize 300dpi "$kinds"/iccscan-*.png -o "$corpus/scan-colour-icc.pdf"
  img2pdf "$kinds"/ccitt-*.tif -o "$corpus/scan-ccitt-300dpi.pdf"
fi
# The JPEG 2000 photos at 300 ppi: shrunk to half at 150 DPI.
if [ ! -s "$corpus/photo-jpeg2000-300dpi.pdf" ] && compgen -G "$kinds/jpx-*.jp2" >/dev/null; then
  img2pdf --imgsize 300dpi "$kinds"/jpx-*.jp2 -o "$corpus/photo-jpeg2000-300dpi.pdf"
fi

# ---- runs: wall seconds, peak resident kilobytes and processor seconds (children
# included: the rendering worker) of one command
measure() {  # output-file command...
  local report="$1"; shift
  /usr/bin/time -f "%e %M %U %S" -o "$report" "$@" >/dev/null 2>"$report.err" || { cat "$report.err" >&2; return 1; }
}

reference() {  # input output folder
  local input="$1" output="$2" pages="$3"
  rm -rf "$pages" && mkdir -p "$pages"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r150 -dJPEGQ=40 -o "$pages/p-%05d.jpg" "$input"
  img2pdf "$pages"/p-*.jpg -o "$output"
}
export -f reference

# One tool's figures: wall s, CPU s, peak MB, output KB.
figures() {  # time-report output
  read -r wall kb user system < "$1"
  awk -v w="$wall" -v k="$kb" -v u="$user" -v s="$system" -v b="$(stat -c %s "$2")" \
      'BEGIN { printf "%7.2f %7.2f %6.0f %8.0f", w, u + s, k / 1024, b / 1024 }'
}

printf "%-30s %5s | %-31s |%s %-31s | %s\n" file pages "ultra: wall s, CPU s, MB, KB" \
  "${baseline:+ baseline: wall s, CPU s, MB, KB  |}" "reference: wall s, CPU s, MB, KB" "ultra wall; SSIM mean, lowest page"
total_pages=0; total_ultra=0; total_base=0; total_gs=0
for input in "$corpus"/*.pdf; do
  name="$(basename "$input")"
  pages="$(qpdf --show-npages "$input")"
  measure "$work/ultra.time" "$engine" compress "$input" "$work/out/$name.ultra.pdf" --preset ultra
  base_columns=""
  if [ -n "$baseline" ]; then
    measure "$work/base.time" "$baseline" compress "$input" "$work/out/$name.base.pdf" --preset ultra
    base_columns=" $(figures "$work/base.time" "$work/out/$name.base.pdf") |"
    total_base="$(awk -v a="$total_base" -v b="$(cut -d' ' -f1 "$work/base.time")" 'BEGIN{print a+b}')"
  fi
  # Ghostscript and img2pdf run one after the other; the peak is the larger of the two.
  measure "$work/gs.time" bash -c 'reference "$@"' _ "$input" "$work/out/$name.gs.pdf" "$work/pages"
  ultra_s="$(cut -d' ' -f1 "$work/ultra.time")"; gs_s="$(cut -d' ' -f1 "$work/gs.time")"
  verdict="$(awk -v u="$ultra_s" -v g="$gs_s" 'BEGIN { printf "%.2fx %s", g / u, (u < g ? "faster" : "SLOWER") }')"
  verdict="$verdict, SSIM $("$py" "$root/bench/ssim.py" "$work/out/$name.ultra.pdf" "$work/out/$name.gs.pdf")"
  [ -z "$baseline" ] || verdict="$verdict (baseline $("$py" "$root/bench/ssim.py" "$work/out/$name.base.pdf" "$work/out/$name.gs.pdf"))"
  printf "%-30s %5d | %s |%s %s | %s\n" "$name" "$pages" "$(figures "$work/ultra.time" "$work/out/$name.ultra.pdf")" \
    "$base_columns" "$(figures "$work/gs.time" "$work/out/$name.gs.pdf")" "$verdict"
  total_pages=$((total_pages + pages))
  total_ultra="$(awk -v a="$total_ultra" -v b="$ultra_s" 'BEGIN{print a+b}')"
  total_gs="$(awk -v a="$total_gs" -v b="$gs_s" 'BEGIN{print a+b}')"
done
awk -v p="$total_pages" -v u="$total_ultra" -v b="$total_base" -v g="$total_gs" \
    'BEGIN { printf "all: %d pages, ultra %.1f s (%.1f pages/s)", p, u, p / u;
             if (b > 0) printf ", baseline %.1f s (%.1f pages/s)", b, p / b;
             printf ", reference %.1f s (%.1f pages/s)\n", g, p / g }'
