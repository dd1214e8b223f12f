#!/usr/bin/env bash
# Wall time, peak memory and output size of the "balanced" preset, side by side
# with Ghostscript's /ebook rewrite and qpdf's own image optimization, on the
# same files in one run:
#   gs -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -o out.pdf in.pdf
#   qpdf --optimize-images --object-streams=generate in.pdf out.pdf
#
#   bench/bench_image_presets.sh [build-dir] [preset]    (defaults: build, balanced)
#
# Each picture file also gets its codec floor (bench/codec_floor.py): the CPU time
# libjpeg-turbo alone needs to decode its JPEG candidates and encode every
# candidate at the preset's quality, and the engine's CPU time as a multiple of it.
# CORPUS_ONLY=1 makes the corpus and stops.
#
# The corpus is made on the machine, nothing is downloaded: the text manuals of
# /usr/share/doc, a 1,000-page manual joined from them with qpdf, and photo-like
# pictures (smooth color fields with grain) stored as Flate (PNG predictors),
# JPEG, CMYK JPEG and JPEG 2000, plus gray page scans.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
preset="${2:-balanced}"
case "$preset" in maximum) quality=35 ;; balanced) quality=60 ;; quality) quality=85 ;;
  *) echo "an image preset: maximum, balanced or quality" >&2; exit 2 ;; esac
engine="${ZANTREL_ENGINE:-$build/bin/zantrel-engine}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/zantrel-bench-images}"
py=/usr/bin/python3
for tool in gs img2pdf opj_compress pdftoppm qpdf "$py" /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$engine" ] || { echo "missing $engine: build first" >&2; exit 1; }

corpus="$work/corpus"
mkdir -p "$corpus" "$work/out" "$work/pictures"

# ---- corpus
for source in /usr/share/doc/valgrind/valgrind_manual.pdf.gz /usr/share/doc/gnucobol3/gnucobol.pdf.gz \
              /usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf; do
  [ -e "$source" ] || continue
  name="text-$(basename "${source%.gz}")"
  [ -s "$corpus/$name" ] && continue
  case "$source" in *.gz) gzip -dc "$source" > "$corpus/$name" ;; *) cp "$source" "$corpus/$name" ;; esac
done
texts=("$corpus"/text-*.pdf)
if [ ! -s "$corpus/manual-1000.pdf" ]; then
  joined=(); total=0
  while [ "$total" -lt 1000 ]; do
    for t in "${texts[@]}"; do joined+=("$t"); total=$((total + $(qpdf --show-npages "$t"))); done
  done
  qpdf --empty --pages "${joined[@]}" -- "$work/joined.pdf"
  qpdf --empty --pages "$work/joined.pdf" 1-1000 -- "$corpus/manual-1000.pdf"
  rm -f "$work/joined.pdf"
fi

pictures="$work/pictures"
if [ ! -s "$pictures/photo-00.png" ]; then
  "$py" - "$pictures" <<'PY'
import sys
import numpy as np
from PIL import Image
folder = sys.argv[1]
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
    image = Image.fromarray(rgb, "RGB")
    image.save(f"{folder}/photo-{i:02d}.png")
    image.save(f"{folder}/photo-{i:02d}.jpg", quality=92)
    image.convert("CMYK").save(f"{folder}/cmyk-{i:02d}.jpg", quality=92)
PY
  for png in "$pictures"/photo-*.png; do opj_compress -i "$png" -o "${png%.png}.jp2" -r 8 >/dev/null; done
fi
[ -s "$corpus/photos-flate.pdf" ] || img2pdf "$pictures"/photo-*.png -o "$corpus/photos-flate.pdf"
[ -s "$corpus/photos-jpeg.pdf" ] || img2pdf "$pictures"/photo-*.jpg -o "$corpus/photos-jpeg.pdf"
[ -s "$corpus/photos-cmyk.pdf" ] || img2pdf "$pictures"/cmyk-*.jpg -o "$corpus/photos-cmyk.pdf"
[ -s "$corpus/photos-jpx.pdf" ] || img2pdf "$pictures"/photo-*.jp2 -o "$corpus/photos-jpx.pdf"
if [ ! -s "$corpus/scan.pdf" ]; then
  rm -rf "$work/scan" && mkdir -p "$work/scan"
  pdftoppm -r 200 -gray -jpeg -jpegopt quality=85 -f 1 -l 20 "${texts[0]}" "$work/scan/page"
  img2pdf "$work/scan"/page-*.jpg -o "$corpus/scan.pdf"
fi

# Full-page color scans (300 dpi, paper tint and sensor noise) stored as Flate,
# and 16-bit pictures stored as Flate (PNG) and as JPEG 2000.
if [ ! -s "$corpus/scan-colour-flate.pdf" ]; then
  rm -rf "$work/colour" && mkdir -p "$work/colour"
  pdftoppm -r 300 -png -f 1 -l 4 "${texts[0]}" "$work/colour/page"
  "$py" "$root/bench/color_scans.py" "$work/colour"
  img2pdf "$work/colour"/page-*.png -o "$corpus/scan-colour-flate.pdf"
fi
if [ ! -s "$corpus/photos-16bit.pdf" ]; then
  # Written directly: the picture tools here store 8-bit samples only.
  "$py" - "$pictures" "$corpus/photos-16bit.pdf" <<'PY'
import subprocess, sys, zlib
import numpy as np
from PIL import Image
folder, target = sys.argv[1], sys.argv[2]
images = []
for i in range(6):
    rnd = np.random.default_rng(50 + i)
    h, w = 900, 1200
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    planes = [32768 + 20000 * np.sin(0.01 * x + 0.004 * y + i + c) + rnd.normal(0, 600, (h, w)) for c in range(3)]
    rgb = np.clip(np.stack(planes, axis=2), 0, 65535).astype(">u2")
    if i < 4:
        images.append((w, h, b"/ColorSpace /DeviceRGB /BitsPerComponent 16 /Filter /FlateDecode",
                       zlib.compress(rgb.tobytes(), 6)))
    else:
        # OpenJPEG keeps 16-bit samples from a 16-bit gray PNG.
        png, jp2 = f"{folder}/wide-{i:02d}.png", f"{folder}/wide-{i:02d}.jp2"
        Image.fromarray(rgb[:, :, 0].astype(np.uint16), "I;16").save(png)
        subprocess.run(["opj_compress", "-i", png, "-o", jp2, "-r", "8"], check=True, capture_output=True)
        images.append((w, h, b"/Filter /JPXDecode", open(jp2, "rb").read()))
objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
kids = []
for w, h, entries, data in images:
    n = len(objects) + 1
    objects.append(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %d >>\nstream\n" % (w, h, entries, len(data)) + data + b"\nendstream")
    content = b"q 576 0 0 432 18 180 cm /Im Do Q"
    objects.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im %d 0 R >> >> /Contents %d 0 R >>" % (n, n + 1))
    kids.append(b"%d 0 R" % (n + 2))
objects[1] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % len(kids)
out, offsets = bytearray(b"%PDF-1.7\n"), []
for i, body in enumerate(objects):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(target, "wb").write(out)
PY
fi

# Pages made from the pictures Debian ships in gnome-backgrounds (4096 x 4096
# renderings), given grain so they code like photographs: JPEGs at 72 ppi on pages
# of their pixel size, ICC-based RGB JPEGs, indexed (palette) pictures, color Flate
# scans in an ICC-based space, 1-bit CCITT scans at 300 DPI, and a book of text
# pages holding one 13 MB JPEG. Text-only manuals of 1,000 and 2,400 pages.
backgrounds=/usr/share/backgrounds/gnome
icc=/usr/share/color/icc/ghostscript/srgb.icc
if [ -d "$backgrounds" ] && [ ! -s "$pictures/shipped-00.jpg" ]; then
  "$py" - "$backgrounds" "$icc" "$pictures" <<'PY'
import glob, sys
import numpy as np
from PIL import Image
source, icc, folder = sys.argv[1], open(sys.argv[2], "rb").read(), sys.argv[3]
names = [n for n in sorted(glob.glob(source + "/*-l.webp")) if Image.open(n).size[0] >= 4096][:8]
for i, name in enumerate(names):
    full = np.asarray(Image.open(name).convert("RGB"), dtype=np.int16)
    grain = np.random.default_rng(i).integers(-9, 10, full.shape)
    picture = Image.fromarray(np.clip(full + grain, 0, 255).astype(np.uint8), "RGB")
    small = picture.resize((1600, 1200), Image.LANCZOS)
    small.save(f"{folder}/shipped-{i:02d}.jpg", quality=90, dpi=(72, 72))
    small.save(f"{folder}/icc-{i:02d}.jpg", quality=90, icc_profile=icc)
    small.quantize(256).save(f"{folder}/indexed-{i:02d}.png")
    if i == 0:  # one photograph of about 13 MB
        picture.resize((6000, 4500), Image.LANCZOS).save(f"{folder}/large.jpg", quality=97)
PY
fi
if [ -s "$pictures/shipped-00.jpg" ]; then
  [ -s "$corpus/photos-72ppi.pdf" ] || img2pdf "$pictures"/shipped-*.jpg -o "$corpus/photos-72ppi.pdf"
  [ -s "$corpus/photos-icc.pdf" ] || img2pdf "$pictures"/icc-*.jpg -o "$corpus/photos-icc.pdf"
  [ -s "$corpus/photos-indexed.pdf" ] || img2pdf "$pictures"/indexed-*.png -o "$corpus/photos-indexed.pdf"
  if [ ! -s "$corpus/book-one-jpeg.pdf" ]; then
    img2pdf "$pictures/large.jpg" -o "$work/large.pdf"
    qpdf --empty --pages "${texts[0]}" 1-20 "$work/large.pdf" "${texts[0]}" 21-40 -- "$corpus/book-one-jpeg.pdf"
    rm -f "$work/large.pdf"
  fi
fi
if [ ! -s "$corpus/scan-colour-icc.pdf" ]; then
  rm -rf "$work/icc" && mkdir -p "$work/icc"
  pdftoppm -r 300 -png -f 5 -l 8 "${texts[0]}" "$work/icc/page"
  "$py" "$root/bench/color_scans.py" "$work/icc"
  "$py" - "$icc" "$work/icc"/page-*.png <<'PY'
import sys
from PIL import Image
icc = open(sys.argv[1], "rb").read()
for name in sys.argv[2:]:
    Image.open(name).save(name, icc_profile=icc)
PY
  img2pdf "$work/icc"/page-*.png -o "$corpus/scan-colour-icc.pdf"
fi
if [ ! -s "$corpus/scan-ccitt.pdf" ]; then
  rm -rf "$work/mono" && mkdir -p "$work/mono"
  pdftoppm -r 300 -mono -f 1 -l 20 "${texts[0]}" "$work/mono/page"
  "$py" - "$work/mono"/page-*.pbm <<'PY'
import sys
from PIL import Image
for name in sys.argv[1:]:
    Image.open(name).save(name[:-4] + ".tif", compression="group4", dpi=(300, 300))
PY
  img2pdf "$work/mono"/page-*.tif -o "$corpus/scan-ccitt.pdf"
fi
if [ ! -s "$corpus/manual-2400.pdf" ]; then
  qpdf --empty --pages "$corpus/manual-1000.pdf" "$corpus/manual-1000.pdf" "$corpus/manual-1000.pdf" 1-400 -- \
    "$corpus/manual-2400.pdf"
fi
[ -z "${CORPUS_ONLY:-}" ] || exit 0

# ---- runs: wall seconds, CPU seconds (user + system) and peak resident kilobytes of one command.
# CPU seconds are the fairer figure on a shared machine; qpdf exits 3 on warnings.
measure() {  # report-file command...
  local report="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$report" "$@" >/dev/null 2>"$report.err" || [ $? -eq 3 ] ||
    { cat "$report.err" >&2; return 1; }
}

# One line per tool and file; the totals per tool are summed in "$work/totals".
row() {  # name pages tool report output input
  local wall user system kilobytes
  read -r wall user system kilobytes < <(tail -n 1 "$4")
  echo "$3 $2 $wall $user $system $(stat -c %s "$5") $(stat -c %s "$6")" >> "$work/totals"
  awk -v n="$1" -v p="$2" -v t="$3" -v w="$wall" -v c="$(awk -v u="$user" -v s="$system" 'BEGIN{print u+s}')" \
      -v k="$kilobytes" -v o="$(stat -c %s "$5")" -v i="$(stat -c %s "$6")" \
    'BEGIN { printf "%-30s %5d  %-8s %7.2f %7.2f %8.1f %9.0f %7.1f%%\n", n, p, t, w, c, k / 1024, o / 1024, 100 * o / i }'
}

# The same output apart from the file identifier, which qpdf makes anew on every write.
same_bytes() { cmp -s <(sed -E 's#/ID \[<[0-9a-f]+><[0-9a-f]+>\]##' "$1") <(sed -E 's#/ID \[<[0-9a-f]+><[0-9a-f]+>\]##' "$2"); }

# BASELINE_ENGINE: an engine built from an earlier commit, run on the same files
# in the same run ("before"), its outputs compared with this one's.
baseline="${BASELINE_ENGINE:-}"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
: > "$work/totals"
printf "%-30s %5s  %-8s %7s %7s %8s %9s %8s\n" file pages tool "wall s" "cpu s" "peak MB" "size KB" "of input"
for input in "$corpus"/*.pdf; do
  name="$(basename "$input")"
  pages="$(qpdf --show-npages "$input")"
  out="$work/out/$name"
  measure "$work/zantrel.time" "$engine" compress "$input" "$out.zantrel.pdf" --preset "$preset"
  [ -z "$baseline" ] || measure "$work/before.time" "$baseline" compress "$input" "$out.before.pdf" --preset "$preset"
  measure "$work/gs.time" gs -q -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -o "$out.gs.pdf" "$input"
  measure "$work/qpdf.time" qpdf --optimize-images --object-streams=generate "$input" "$out.qpdf.pdf"
  row "$name" "$pages" zantrel "$work/zantrel.time" "$out.zantrel.pdf" "$input"
  if [ -n "$baseline" ]; then
    row "" "$pages" before "$work/before.time" "$out.before.pdf" "$input"
    same_bytes "$out.zantrel.pdf" "$out.before.pdf" || echo "  outputs differ: $out.zantrel.pdf $out.before.pdf"
  fi
  row "" "$pages" gs "$work/gs.time" "$out.gs.pdf" "$input"
  row "" "$pages" qpdf "$work/qpdf.time" "$out.qpdf.pdf" "$input"
  qpdf --check "$out.zantrel.pdf" >/dev/null 2>&1 || echo "  qpdf --check failed on $out.zantrel.pdf" >&2
  # The codec floor of a picture file, and the engine's CPU time as a multiple of it.
  read -r floor images < <("$py" "$root/bench/codec_floor.py" "$input" "$quality")
  if [ "$images" -gt 0 ] && [[ "$name" != text-* && "$name" != manual-* ]]; then
    awk -v f="$floor" -v n="$images" -v u="$(awk '{ print $2 + $3 }' "$work/zantrel.time" | tail -n 1)" \
      'BEGIN { printf "  codec floor %.2f cpu s for %d images; the engine takes %.1fx\n", f, n, u / f }'
  fi
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{ p[$1] += $2; w[$1] += $3; c[$1] += $4 + $5; o[$1] += $6; i[$1] += $7 }
     END { for (t in p) printf "all %-8s %6d pages %8.2f wall s %8.2f cpu s %7.1f pages/cpu s %6.1f%% of input\n",
                                t, p[t], w[t], c[t], p[t] / c[t], 100 * o[t] / i[t] }' "$work/totals" | sort
