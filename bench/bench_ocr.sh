#!/usr/bin/env bash
# Seconds per page of the text-recognition stage on image-only pages, side by side
# in one run with `ocrmypdf --jobs 1 --skip-text` on the same files, and the words
# each finds (pdftotext) against the known text of the pages.
#
#   bench/bench_ocr.sh [build-dir]      (default: build)
#
# The corpus: the first pages of text manuals found on the machine, rendered to
# gray pictures at 300 DPI and joined into image-only PDFs (img2pdf); the known
# text is the manual's own text of those pages. Nothing is downloaded.
# ocrmypdf (Debian's package) is for this benchmark only: apt-get install ocrmypdf.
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

# ---- runs: wall seconds, CPU seconds (with the recognizer processes) and peak resident kilobytes
measure() {  # report-file command...
  local report="$1"; shift
  /usr/bin/time -f "%e %U %S %M" -o "$report" "$@" >/dev/null 2>"$report.err" || { cat "$report.err" >&2; return 1; }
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

# BASELINE_ENGINE: an engine built from an earlier commit, run on the same files
# in the same run ("before").
baseline="${BASELINE_ENGINE:-}"
tools=(zantrel); [ -z "$baseline" ] || tools+=(before); tools+=(ocrmypdf)
run_tool() {  # tool input output
  case "$1" in
    zantrel) measure "$work/$1.time" "$engine" compress "$2" "$3" --preset none --ocr ;;
    before) measure "$work/$1.time" "$baseline" compress "$2" "$3" --preset none --ocr ;;
    ocrmypdf) measure "$work/$1.time" ocrmypdf --jobs 1 --skip-text "$2" "$3" ;;
  esac
}

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
: > "$work/totals"
printf "%-28s %5s  %-8s %9s %9s %8s %11s\n" file pages tool "wall s/p" "cpu s/p" "peak MB" words
for input in "$corpus"/*.pdf; do
  name="$(basename "$input" .pdf)"
  pages="$(qpdf --show-npages "$input")"
  label="$name"
  for tool in "${tools[@]}"; do
    out="$work/out/$name.$tool.pdf"
    run_tool "$tool" "$input" "$out"
    read -r wall user system kilobytes < "$work/$tool.time"
    read -r found known < <(words_found "$work/known/$name.txt" "$out")
    echo "$tool $pages $wall $user $system $found $known" >> "$work/totals"
    awk -v n="$label" -v p="$pages" -v t="$tool" -v w="$wall" -v c="$(awk -v u="$user" -v s="$system" 'BEGIN{print u+s}')" \
        -v k="$kilobytes" -v f="$found" -v kn="$known" \
      'BEGIN { printf "%-28s %5d  %-8s %9.2f %9.2f %8.0f %5d/%-5d\n", n, p, t, w / p, c / p, k / 1024, f, kn }'
    label=""
  done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '{ p[$1] += $2; w[$1] += $3; c[$1] += $4 + $5; f[$1] += $6; k[$1] += $7 }
     END { for (t in p) printf "all %-8s %5d pages %9.2f wall s/page %9.2f cpu s/page %6d/%-6d words\n",
                                t, p[t], w[t] / p[t], c[t] / p[t], f[t], k[t] }' "$work/totals" | sort
