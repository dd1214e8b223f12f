"""Small PDF files written byte by byte for the end-to-end tests."""
import random
import zlib


def write_pdf(path, pages=1, image_size=64, noise=False):
    """One or more pages, each drawing one RGB image (a gradient, or random
    pixels with `noise`: slow to recompress), plus text."""
    rng = random.Random(1)
    objects = []

    def add(body):
        objects.append(body)
        return len(objects)

    catalog = add(None)
    pages_id = add(None)
    kids = []
    for index in range(pages):
        if noise:
            data = zlib.compress(rng.randbytes(image_size * image_size * 3), 1)
        else:
            samples = bytearray()
            for y in range(image_size):
                for x in range(image_size):
                    samples += bytes(((x * 4 + index * 40) % 256, (y * 4) % 256, ((x + y) * 2) % 256))
            data = zlib.compress(bytes(samples))
        image = add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                    b"/BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % (image_size, image_size, len(data))
                    + data + b"\nendstream")
        font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
        content = b"q 200 0 0 200 100 400 cm /Im0 Do Q BT /F1 24 Tf 100 300 Td (Page %d) Tj ET" % (index + 1)
        stream = add(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
        page = add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                   b"/Resources << /XObject << /Im0 %d 0 R >> /Font << /F1 %d 0 R >> >> >>"
                   % (pages_id, stream, image, font))
        kids.append(page)
    objects[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages_id
    objects[pages_id - 1] = (b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids)
                             + b"] /Count %d >>" % len(kids))
    write_objects(path, objects, catalog)


def write_objects(path, objects, catalog):
    """A PDF file of `objects` (their bodies, numbered from 1) with its cross-reference table."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)
    with open(path, "wb") as pdf:
        pdf.write(out)
