#!/usr/bin/env python3
"""Resident memory of the real window at rest, before and after big jobs.

    python3 bench/bench_memory_at_rest.py build/bin/zantrel [pages [preset ...]]

Launches the application under Xvfb through WebDriver (as the end-to-end tests
do), writes a document of `pages` pages (default 930, a picture of its own
and a line of text each), and through the page's bridge, as the screens
do, analyses it and compresses it with each preset (default balanced and
ultra). After each job it waits for the process to come to rest and reads its
resident set (VmRSS of /proc). The aim: at rest within 50 MB of the start.
Exits 1 when a figure misses it.
"""
import os
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import AppSession  # noqa: E402
from pdf_fixture import write_objects  # noqa: E402
from test_shutdown import app_pid  # noqa: E402

AIM_MB = 50
REST_SECONDS = 5


def write_document(path, pages, width=1200, height=900):
    """Pages that each draw a picture of their own (a smooth colour field, 3 MB
    decoded, a few KB stored) and a line of text: the kind of document whose
    pictures the presets decode, scale and encode one after the other."""
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog, pages_id = add(None), add(None)
    font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    kids = []
    for index in range(pages):
        row = bytes(((x * 255) // width + index) % 256 if x % 3 == 0 else (x * 7 + index * 3) % 256
                    for x in range(width * 3))
        samples = b"".join(row[(y * 3) % len(row):] + row[:(y * 3) % len(row)] for y in range(height))
        data = zlib.compress(samples, 6)
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(data))
                    + data + b"\nendstream")
        content = b"q 500 0 0 375 56 300 cm /Im0 Do Q BT /F1 24 Tf 56 200 Td (Page %d) Tj ET" % (index + 1)
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                        b"/Resources << /XObject << /Im0 %d 0 R >> /Font << /F1 %d 0 R >> >> >>"
                        % (pages_id, stream, image, font)))
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id
    objects[pages_id - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids)
                             + b"] /Count %d >>" % len(kids))
    write_objects(path, objects, catalog)


def resident_mb(pid):
    """The resident set, and how much of it is the process's own memory (not files it maps)."""
    fields = {}
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon"):
                fields[name] = int(value.split()[0]) / 1024
    return fields["VmRSS"], fields["RssAnon"]


def at_rest(pid):
    time.sleep(REST_SECONDS)
    return resident_mb(pid)


def main():
    app = sys.argv[1]
    pages = int(sys.argv[2]) if len(sys.argv) > 2 else 930
    presets = sys.argv[3:] or ["balanced", "ultra"]
    folder = tempfile.mkdtemp(prefix="zantrel-bench-memory-")
    source = os.path.join(folder, "big.pdf")
    write_document(source, pages)
    print("document: %d pages, %.1f MB" % (pages, os.path.getsize(source) / 1e6), flush=True)
    with AppSession(app, watchdog_seconds=3600, request_timeout=1800) as session:
        session.wait_for_page()
        session.command("POST", "/timeouts", {"script": 1800 * 1000})
        pid = app_pid(app, session.display)
        start, anon = at_rest(pid)
        print("at rest after start: %.0f MB (%.0f MB of it its own)" % (start, anon), flush=True)
        worst = start
        reply = session.call("probe_pdf", {"path": source})
        assert reply["ok"], reply
        figure, anon = at_rest(pid)
        worst = max(worst, figure)
        print("at rest after probe_pdf: %.0f MB (%.0f MB of it its own)" % (figure, anon), flush=True)
        for preset in presets:
            settings = {"inputPath": source, "outputPath": os.path.join(folder, preset + ".pdf"), "preset": preset,
                        "ocr": False}
            began = time.monotonic()
            reply = session.call("compress_pdf", {"settings": settings})
            assert reply["ok"], reply
            took = time.monotonic() - began
            figure, anon = at_rest(pid)
            worst = max(worst, figure)
            print("at rest after compress_pdf %s (%.0f s): %.0f MB (%.0f MB of it its own)" % (preset, took, figure, anon),
                  flush=True)
    growth = worst - start
    print("largest growth at rest: %.0f MB (aim: under %d MB)" % (growth, AIM_MB))
    return 0 if growth < AIM_MB else 1


if __name__ == "__main__":
    sys.exit(main())
