#!/usr/bin/env bash
# Pages per second and peak memory of the "ultra" preset against a Ghostscript
# rasterization at the same resolution and JPEG quality (gs -r150 -dJPEGQ=40, one
# JPEG per page, joined by img2pdf), side by side on the same files.
#
#   bench/bench_ultra.sh [build-dir]      (default: build)
#
# The corpus is made from PDFs found on the machine: text manuals from
# /usr/share/doc, a scan-like file (manual pages rendered to gray JPEGs at 200 DPI)
# and a photo-like file (smooth color fields with grain). Nothing is downloaded.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
engine="${ZANTREL_ENGINE:-$build/bin/zantrel-engine}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/zantrel-bench-ultra}"
for tool in gs img2pdf pdftoppm qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps)" >&2; exit 1; }
done
[ -x "$engine" ] || { echo "missing $engine: build first" >&2; exit 1; }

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
first_text="$(ls "$corpus"/text-*.pdf | head -n 1)"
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

# ---- runs: wall seconds and peak resident kilobytes of one command
measure() {  # output-file command...
  local report="$1"; shift
  /usr/bin/time -f "%e %M" -o "$report" "$@" >/dev/null 2>"$report.err" || { cat "$report.err" >&2; return 1; }
}

reference() {  # input output folder
  local input="$1" output="$2" pages="$3"
  rm -rf "$pages" && mkdir -p "$pages"
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r150 -dJPEGQ=40 -o "$pages/p-%05d.jpg" "$input"
  img2pdf "$pages"/p-*.jpg -o "$output"
}
export -f reference

printf "%-34s %6s | %9s %8s %9s | %9s %8s %9s\n" file pages "ultra p/s" "peak MB" "size KB" "gs p/s" "peak MB" "size KB"
total_pages=0; total_ultra=0; total_gs=0
for input in "$corpus"/*.pdf; do
  name="$(basename "$input")"
  pages="$(qpdf --show-npages "$input")"
  measure "$work/ultra.time" "$engine" compress "$input" "$work/out/$name.ultra.pdf" --preset ultra
  # Ghostscript and img2pdf run one after the other; the peak is the larger of the two.
  measure "$work/gs.time" bash -c 'reference "$@"' _ "$input" "$work/out/$name.gs.pdf" "$work/pages"
  read -r ultra_s ultra_kb < "$work/ultra.time"
  read -r gs_s gs_kb < "$work/gs.time"
  awk -v n="$name" -v p="$pages" -v us="$ultra_s" -v uk="$ultra_kb" -v gs="$gs_s" -v gk="$gs_kb" \
      -v usz="$(stat -c %s "$work/out/$name.ultra.pdf")" -v gsz="$(stat -c %s "$work/out/$name.gs.pdf")" \
      'BEGIN { printf "%-34s %6d | %9.1f %8.0f %9.0f | %9.1f %8.0f %9.0f\n", n, p, p/us, uk/1024, usz/1024, p/gs, gk/1024, gsz/1024 }'
  total_pages=$((total_pages + pages))
  total_ultra="$(awk -v a="$total_ultra" -v b="$ultra_s" 'BEGIN{print a+b}')"
  total_gs="$(awk -v a="$total_gs" -v b="$gs_s" 'BEGIN{print a+b}')"
done
awk -v p="$total_pages" -v u="$total_ultra" -v g="$total_gs" \
    'BEGIN { printf "%-34s %6d | %9.1f %8s %9s | %9.1f\n", "all", p, p/u, "", "", p/g }'
