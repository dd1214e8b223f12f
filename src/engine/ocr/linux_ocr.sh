#!/bin/sh
# Recognizes the text of one image with Tesseract and prints one JSON array of
# lines: text, confidence (0 to 1) and the line's box as fractions of the image,
# origin at the bottom left. Prints "[]" when the image cannot be loaded.
if [ "$#" -lt 1 ]; then
  echo "Usage: linux_ocr.sh <image_path>" >&2
  exit 1
fi
image=$1

cannot_load() {
  echo "Error: Cannot load image: $image" >&2
  echo "[]"
  exit 0
}

# Only real image files: Tesseract reads any other file as a list of image names.
if [ ! -f "$image" ] || [ ! -r "$image" ]; then cannot_load; fi
signature=$(od -An -tx1 -N4 -- "$image" 2>/dev/null | tr -d ' \n')
case $signature in
  89504e47|ffd8ff*|49492a00|4d4d002a|424d*|47494638|52494646|50[1-6]*) ;;
  *) cannot_load ;;
esac

errors=$(mktemp) || exit 1
trap 'rm -f "$errors"' EXIT
# One thread: the recognizer's thread pool spins and slows to a crawl on a busy
# machine. A bounded run: a stuck recognizer must never hold the page for ever.
# --foreground keeps it in our process group, which ends whole with the application.
tsv=$(OMP_THREAD_LIMIT=1 timeout --foreground -k 10 300 tesseract "$image" stdout -l eng tsv 2>"$errors" </dev/null)
status=$?
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "OCR error: recognition timed out" >&2
  echo "[]"
  exit 0
fi
if [ "$status" -ne 0 ]; then
  if [ "$status" -eq 1 ] && ! grep -q "Could not initialize" "$errors"; then
    cannot_load
  fi
  cat "$errors" >&2
  exit "$status"
fi

printf '%s\n' "$tsv" | awk -F '\t' '
function json_text(s,    out, i, c, k) {
  out = ""
  for (i = 1; i <= length(s); i++) {
    c = substr(s, i, 1)
    if (c == "\\") out = out "\\\\"
    else if (c == "\"") out = out "\\\""
    else if ((k = index(controls, c)) > 0) out = out sprintf("\\u%04x", k)
    else out = out c
  }
  return out
}
function flush_line(    confidence) {
  if (text != "" && page_w > 0 && page_h > 0) {
    confidence = words > 0 ? conf_sum / words / 100 : 0
    if (confidence < 0) confidence = 0
    if (confidence > 1) confidence = 1
    out = out (out == "" ? "" : ",") sprintf("{\"text\":\"%s\",\"confidence\":%.4f,\"x\":%.6f,\"y\":%.6f,\"width\":%.6f,\"height\":%.6f}", json_text(text), confidence, left / page_w, (page_h - top - line_h) / page_h, line_w / page_w, line_h / page_h)
  }
  text = ""; conf_sum = 0; words = 0
}
BEGIN {
  controls = ""
  for (i = 1; i < 32; i++) controls = controls sprintf("%c", i)
  out = ""; text = ""
}
$1 == 1 { page_w = $9 + 0; page_h = $10 + 0; next }
$1 == 4 { flush_line(); left = $7 + 0; top = $8 + 0; line_w = $9 + 0; line_h = $10 + 0; next }
$1 == 5 {
  word = $12
  gsub(/^[ ]+|[ ]+$/, "", word)
  if (word != "" && $11 + 0 >= 0) { text = text (text == "" ? "" : " ") word; conf_sum += $11; words++ }
}
END { flush_line(); print "[" out "]" }
'
