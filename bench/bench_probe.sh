#!/usr/bin/env bash
# CPU time of the analysis of a 2,000-page text manual against qpdf's own load of
# the same file (every object and the page list), the best of several runs each.
#
#   bench/bench_probe.sh [build-dir]      (default: build)
#
# The manual is joined from the PDF manuals in /usr/share/doc, each copied under
# its own name so that qpdf copies its pages instead of sharing them. Nothing is downloaded.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
engine="${ZANTREL_ENGINE:-$build/bin/zantrel-engine}"
work="${BENCH_DIR:-${TMPDIR:-/tmp}/zantrel-bench-probe}"
runs="${RUNS:-5}"
[ -x "$engine" ] || { echo "missing $engine: build first" >&2; exit 1; }
mkdir -p "$work"

manual="$work/manual2000.pdf"
if [ ! -s "$manual" ]; then
  mapfile -t sources < <(find /usr/share/doc -name '*.pdf' -size +100k 2>/dev/null | sort)
  [ "${#sources[@]}" -gt 0 ] || { echo "no PDF manual in /usr/share/doc" >&2; exit 1; }
  parts=() pages=0 copy=0
  while [ "$pages" -lt 2000 ]; do
    for source in "${sources[@]}"; do
      copy=$((copy + 1))
      cp "$source" "$work/part$copy.pdf"
      parts+=("$work/part$copy.pdf")
      pages=$((pages + $(qpdf --show-npages "$source")))
      [ "$pages" -ge 2000 ] && break
    done
  done
  qpdf --empty --pages "${parts[@]}" -- "$work/joined.pdf"
  qpdf --empty --pages "$work/joined.pdf" 1-2000 -- "$manual"
  qpdf --object-streams=generate "$manual" "$work/manual2000-objstm.pdf"
  rm -f "$work"/part*.pdf "$work/joined.pdf"
fi

best_cpu() {  # subcommand file
  local best=""
  for _ in $(seq "$runs"); do
    local t
    t=$( { /usr/bin/time -f "%U %S" "$engine" "$1" "$2" >/dev/null; } 2>&1 | awk '{print $1 + $2}')
    best=$(awk -v a="$t" -v b="${best:-$t}" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$best"
}

printf '%-24s %10s %10s %10s\n' file "qpdf load" probe analysis
for file in "$manual" "$work/manual2000-objstm.pdf"; do
  load=$(best_cpu parse "$file")
  probe=$(best_cpu probe "$file")
  printf '%-24s %9.2fs %9.2fs %9.2fs\n' "$(basename "$file")" "$load" "$probe" \
    "$(awk -v a="$probe" -v b="$load" 'BEGIN { print a - b }')"
done
"$engine" probe "$manual"
