#!/usr/bin/env python3
"""Makes digests.txt: an independent reading of the BMP suite by ImageMagick.

Run once from this folder (ImageMagick 6 `convert` on the path):
    python3 make_digests.py > digests.txt

Each line is "<file> <width>x<height> <md5>", the md5 taken over the
picture's 8-bit red, green, blue bytes, top row first. ImageMagick unpacks the
file at 16 bits per channel; each channel is brought to 8 bits by the rule the
program uses for packed fields (a field of n < 8 bits widened by repeating its
bits, a wider field cut to its top 8 bits), so only the unpacking is
ImageMagick's.

SAME_AS lists files that ImageMagick 6 misreads and that the suite describes
as showing the same picture as another file; they get that file's digest. Files on which the program's rules differ from a general
viewer's are listed in SKIP with the reason; the tests check them otherwise.
"""
import glob
import hashlib
import struct
import subprocess
import sys

SKIP = {
    # refused by this program (depth, header size, colours used, compression)
    "q/pal1huffmsb.bmp", "q/pal2.bmp", "q/pal2color.bmp", "q/pal8os2v2-16.bmp",
    "q/pal8oversizepal.bmp", "q/rgb24jpeg.bmp", "q/rgb24png.bmp", "q/rgb24rle24.bmp",
    "q/rgba32abf.bmp", "q/rgba64.bmp", "b/rletopdown.bmp",
    # pixels skipped by run-length codes are black here, a viewer shows something else
    "q/pal4rlecut.bmp", "q/pal8rlecut.bmp", "q/pal4rletrns.bmp", "q/pal8rletrns.bmp",
    # the pixel-data offset is not used here
    "q/pal8offs.bmp",
    # a core header with a short colour table: here the table is always 256 entries
    "q/pal8os2sp.bmp",
    # indices beyond the colour table show black here
    "b/pal8badindex.bmp",
    # colours used above 256 are refused here, even as an optional table
    "q/rgb24largepal.bmp",
    # runs past the edge are clipped here
    "b/badrle.bmp", "b/badrlebis.bmp", "b/badrleter.bmp",
    "b/badrle4.bmp", "b/badrle4bis.bmp", "b/badrle4ter.bmp",
}


# The colour table after a 64-byte OS/2 header has 4-byte entries, as after
# any information header; ImageMagick 6 takes them as 3-byte entries.
SAME_AS = {
    "q/pal8os2v2.bmp": "g/pal8.bmp",
    "q/pal8os2v2-sz.bmp": "g/pal8.bmp",
}


def field_widths(data):
    """Bit widths of the red, green and blue fields, or None for byte channels."""
    header = struct.unpack_from("<I", data, 14)[0]
    if header == 12:
        bits, compression = struct.unpack_from("<H", data, 24)[0], 0
    else:
        bits, compression = struct.unpack_from("<HI", data, 28)
    if bits == 16 and compression == 0:
        return [5, 5, 5]
    if compression != 3:
        return None
    at = 54 if header == 40 else 14 + 40
    masks = struct.unpack_from("<III", data, at)
    return [bin(m & (0xFFFF if bits == 16 else 0xFFFFFFFF)).count("1") for m in masks]


def widen(v16, n):
    if n == 0:
        return 0
    if n >= 8:
        return v16 >> 8  # the field's top 8 bits
    # The field value is the top n bits of ImageMagick's 16-bit sample, whether
    # it scaled the field to full range or shifted it up (it does both,
    # depending on the field width).
    v = v16 >> (16 - n)
    out, filled = 0, 0
    while filled < 8:
        out = (out << n) | v
        filled += n
    return out >> (filled - 8)


def digest(path):
    data = open(path, "rb").read()
    size = subprocess.run(["identify", "-format", "%wx%h", path], capture_output=True, text=True).stdout
    # ImageMagick warns (and exits with 1) about file-size fields it distrusts
    # but still decodes; a complete picture is what counts.
    raw = subprocess.run(["convert", path, "-alpha", "off", "-depth", "16", "-endian", "MSB", "rgb:-"],
                         capture_output=True).stdout
    w, h = (int(v) for v in size.split("x")) if "x" in size else (0, 0)
    if w == 0 or len(raw) != w * h * 6:
        return None
    values = struct.unpack(">%dH" % (len(raw) // 2), raw)
    widths = field_widths(data)
    if widths is None:
        out = bytes(v >> 8 for v in values)
    else:
        out = bytes(widen(v, widths[k % 3]) for k, v in enumerate(values))
    return size, hashlib.md5(out).hexdigest()


def main():
    for path in sorted(glob.glob("[gqb]/*.bmp")):
        if path in SKIP:
            continue
        result = digest(SAME_AS.get(path, path))
        if result is not None:  # else ImageMagick cannot read it either
            print(path, *result)


if __name__ == "__main__":
    sys.exit(main())
