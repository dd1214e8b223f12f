#!/usr/bin/env bash
# Seconds per page of the text-recognition stage on image-only pages, side by side
# in one run with `ocrmypdf --jobs 1 --skip-text` on the same files, and the words
# each finds (pdftotext) against the known text of the pages.
#
#   bench/bench_ocr.sh [build-dir]      (default: build)
#
# The corpus: the first pages of text manuals found on the machine, rendered to
# grey pictures at 300 DPI and joined into image-only PDFs (img2pdf); the known
# text is the manual's own text of those pages. Nothing is downloaded.
# ocrmypdf is for this benchmark only: apt-get install ocrmypdf.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
engine="${ZANTREL_ENGINE:-$build/bin/zantrel-engine}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/zantrel-bench-ocr}"
pages_per_file="${BENCH_OCR_PAGES:-4}"
for tool in ocrmypdf img2pdf pdftoppm pdftotext qpdf python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[ -x "$engine" ] || { echo "missing $engine: build first" >&2; exit 1; }

mkdir -p "$work/corpus" "$work/out" "$work/known"
corpus="$work/corpus"

# ---- corpus: image-only pages and their known text
take_manual() {  # source name
  local source="$1" name="$2" text="$work/manual.pdf"
  [ -s "$corpus/$name.pdf" ] && return 0
  case "$source" in
    *.gz) gzip -dc "$source" > "$text" ;;
    *) cp "$source" "$text" ;;
  esac
  # Skip the cover: start at page 2.
  local first=2 last=$((pages_per_file + 1))
  pdftotext -f "$first" -l "$last" "$text" "$work/known/$name.txt"
  rm -rf "$work/scan" && mkdir -p "$work/scan"
  pdftoppm -r 300 -gray -png -f "$first" -l "$last" "$text" "$work/scan/page"
  img2pdf "$work/scan"/page-*.png -o "$corpus/$name.pdf"
}
for candidate in /usr/share/doc/valgrind/valgrind_manual.pdf.gz /usr/share/doc/libtasn1-doc/libtasn1.pdf \
                 /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf /usr/share/doc/bzip2/manual.pdf.gz; do
  [ -e "$candidate" ] && take_manual "$candidate" "scan-$(basename "${candidate%.pdf*}")"
done
ls "$corpus"/*.pdf >/dev/null 2>&1 || { echo "no manuals found under /usr/share/doc" >&2; exit 1; }

# ---- runs: wall seconds and peak resident kilobytes of one command
measure() {  # report-file command...
  local report="$1"; shift
  /usr/bin/time -f "%e %M" -o "$report" "$@" >/dev/null 2>"$report.err" || { cat "$report.err" >&2; return 1; }
}

# Words of the known text found in the output's text, counted as multisets.
words_found() {  # known.txt output.pdf
  pdftotext "$2" - | python3 -c '
import collections, re, sys
words = lambda t: collections.Counter(w.lower() for w in re.findall(r"[A-Za-z0-9]{2,}", t))
known = words(open(sys.argv[1], encoding="utf-8", errors="replace").read())
found = words(sys.stdin.read())
print(sum(min(c, found[w]) for w, c in known.items()), sum(known.values()))' "$1"
}

printf "%-30s %5s | %9s %8s %11s | %9s %8s %11s\n" file pages "zantrel s/p" "peak MB" "words" "ocrmypdf s/p" "peak MB" "words"
total_pages=0; total_z=0; total_o=0; total_zw=0; total_ow=0; total_known=0
for input in "$corpus"/*.pdf; do
  name="$(basename "$input" .pdf)"
  pages="$(qpdf --show-npages "$input")"
  measure "$work/z.time" "$engine" compress "$input" "$work/out/$name.zantrel.pdf" --preset none --ocr
  measure "$work/o.time" ocrmypdf --jobs 1 --skip-text "$input" "$work/out/$name.ocrmypdf.pdf"
  read -r z_s z_kb < "$work/z.time"
  read -r o_s o_kb < "$work/o.time"
  read -r z_words known < <(words_found "$work/known/$name.txt" "$work/out/$name.zantrel.pdf")
  read -r o_words _ < <(words_found "$work/known/$name.txt" "$work/out/$name.ocrmypdf.pdf")
  awk -v n="$name" -v p="$pages" -v zs="$z_s" -v zk="$z_kb" -v os="$o_s" -v ok="$o_kb" \
      -v zw="$z_words" -v ow="$o_words" -v k="$known" \
      'BEGIN { printf "%-30s %5d | %9.2f %8.0f %5d/%-5d | %9.2f %8.0f %5d/%-5d\n", n, p, zs/p, zk/1024, zw, k, os/p, ok/1024, ow, k }'
  total_pages=$((total_pages + pages)); total_known=$((total_known + known))
  total_zw=$((total_zw + z_words)); total_ow=$((total_ow + o_words))
  total_z="$(awk -v a="$total_z" -v b="$z_s" 'BEGIN{print a+b}')"
  total_o="$(awk -v a="$total_o" -v b="$o_s" 'BEGIN{print a+b}')"
done
awk -v p="$total_pages" -v z="$total_z" -v o="$total_o" -v zw="$total_zw" -v ow="$total_ow" -v k="$total_known" \
    'BEGIN { printf "%-30s %5d | %9.2f %8s %5d/%-5d | %9.2f %8s %5d/%-5d\n", "all", p, z/p, "", zw, k, o/p, "", ow, k }'
