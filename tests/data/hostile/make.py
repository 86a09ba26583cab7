#!/usr/bin/env python3
"""Makes the hostile inputs of this folder (see README.txt for what each one is
and what the program must do with it). Run from anywhere with python3; only the
standard library is used. The files are written byte for byte by hand, so that
each one is exactly the header or the stream it is about."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.dirname(HERE)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# --- JPEG ----------------------------------------------------------------------

def segment(marker, payload):
    return struct.pack(">BBH", 0xFF, marker, len(payload) + 2) + payload


SOI = b"\xFF\xD8"
EOI = b"\xFF\xD9"

# One quantization table of ones.
DQT = segment(0xDB, b"\x00" + b"\x01" * 64)


def sof(marker, width, height, components):
    """components: (id, h, v) each; all use quantization table 0."""
    body = struct.pack(">BHHB", 8, height, width, len(components))
    for cid, h, v in components:
        body += struct.pack(">BBB", cid, h << 4 | v, 0)
    return segment(marker, body)


def dht(table_class, table_id, lengths):
    """lengths: {code length: [symbols]}; codes are assigned canonically."""
    counts = bytes(len(lengths.get(n, [])) for n in range(1, 17))
    symbols = bytes(s for n in range(1, 17) for s in lengths.get(n, []))
    return segment(0xC4, bytes([table_class << 4 | table_id]) + counts + symbols)


def canonical_codes(lengths):
    codes, code = {}, 0
    for n in range(1, 17):
        for s in lengths.get(n, []):
            codes[s] = (code, n)
            code += 1
        code <<= 1
    return codes


def sos(component_ids, ss, se, ah=0, al=0):
    body = bytes([len(component_ids)])
    for cid in component_ids:
        body += bytes([cid, 0x00])  # DC table 0, AC table 0
    body += bytes([ss, se, ah << 4 | al])
    return segment(0xDA, body)


class BitWriter:
    """Entropy-coded bytes: most significant bit first, 0xFF stuffed with 0x00,
    the last byte padded with ones."""

    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, bits):
        for k in range(bits - 1, -1, -1):
            self.acc = self.acc << 1 | (value >> k & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                if self.acc == 0xFF:
                    self.out.append(0)
                self.acc = self.n = 0

    def bytes(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


# DC table: the one symbol 0 (a difference of 0), code "0".
DC_LENGTHS = {1: [0]}
# AC table for progressive first scans: the end-of-band runs EOB0..EOB14, four
# bits each; EOBr stands for 2^r to 2^(r+1) - 1 empty bands, r extra bits.
EOB_LENGTHS = {4: [r << 4 for r in range(15)]}
EOB_CODES = canonical_codes(EOB_LENGTHS)


def empty_bands(blocks):
    """An AC first scan in which every one of `blocks` blocks is empty: runs of
    at most 32767 blocks each, a handful of bytes per run."""
    w = BitWriter()
    while blocks:
        run = min(blocks, 32767)
        r = run.bit_length() - 1
        code, n = EOB_CODES[r << 4]
        w.put(code, n)
        w.put(run - (1 << r), r)
        blocks -= run
    return w.bytes()


def blocks_of(width, height, h, v, hmax, vmax):
    """8 × 8 blocks of a component in a non-interleaved scan."""
    cw = -(-width * h // hmax)
    ch = -(-height * v // vmax)
    return -(-cw // 8) * -(-ch // 8)


YCC_420 = [(1, 2, 2), (2, 1, 1), (3, 1, 1)]


def progressive_cut():
    """A progressive 4:2:0 header of 32768 × 32768 pixels and the start of its
    first scan: a couple of hundred bytes for 3 GiB of coefficients."""
    return (SOI + DQT + sof(0xC2, 32768, 32768, YCC_420) + dht(0, 0, DC_LENGTHS) +
            sos([1, 2, 3], 0, 0) + b"\x00" * 64)


def progressive_scans():
    """The same header with a whole progression: an empty DC scan (the next
    marker ends it) and for each component empty first scans of bands 1-5 and
    6-63, then the end of the image. A few kilobytes, no data missing that the
    scans promise, and still 3 GiB of coefficients."""
    out = SOI + DQT + sof(0xC2, 32768, 32768, YCC_420) + dht(0, 0, DC_LENGTHS) + dht(1, 0, EOB_LENGTHS)
    out += sos([1, 2, 3], 0, 0)
    for cid, h, v in YCC_420:
        n = blocks_of(32768, 32768, h, v, 2, 2)
        for ss, se in ((1, 5), (6, 63)):
            out += sos([cid], ss, se) + empty_bands(n)
    return out + EOI


def multiscan_sequential_cut():
    """A sequential (not progressive) 4:2:0 file of 32768 × 32768 pixels with
    one scan per component: libjpeg keeps every coefficient of it too. The
    first scan is cut off after a few bytes."""
    return (SOI + DQT + sof(0xC0, 32768, 32768, YCC_420) + dht(0, 0, DC_LENGTHS) + dht(1, 0, {1: [0x00]}) +
            sos([1], 0, 63) + b"\x00" * 64)


def baseline_cut():
    """A baseline 4:2:0 file of 32768 × 32768 pixels whose single scan stops
    after 8 KB (some 5500 of its 4.2 million MCUs): all the rest is filled in
    by the library. It needs no coefficient memory, only the picture itself."""
    ac = {1: [0x00]}  # end of block, code "0"
    return (SOI + DQT + sof(0xC0, 32768, 32768, YCC_420) + dht(0, 0, DC_LENGTHS) + dht(1, 0, ac) +
            sos([1, 2, 3], 0, 63) + b"\x00" * 8192)


def baseline_65500_cut():
    """The same cut baseline file at the largest JPEG size, 65500 x 65500
    (4.3 gigapixels): 8 KB of data give some 20 of its rows."""
    ac = {1: [0x00]}
    return (SOI + DQT + sof(0xC0, 65500, 65500, YCC_420) + dht(0, 0, DC_LENGTHS) + dht(1, 0, ac) +
            sos([1, 2, 3], 0, 63) + b"\x00" * 8192)


def gray_65500_cut():
    """A baseline gray file of 65500 x 65500 pixels whose scan stops after
    1 KB: 4096 blocks, half of the first row of blocks."""
    ac = {1: [0x00]}
    return (SOI + DQT + sof(0xC0, 65500, 65500, [(1, 1, 1)]) + dht(0, 0, DC_LENGTHS) + dht(1, 0, ac) +
            sos([1], 0, 63) + b"\x00" * 1024)


def exif_orientation(value):
    """An APP1 EXIF marker whose only entry is the orientation."""
    tiff = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 1)
    tiff += struct.pack(">HHIHH", 0x0112, 3, 1, value, 0) + struct.pack(">I", 0)
    return segment(0xE1, b"Exif\x00\x00" + tiff)


def baseline_cut_orient6():
    """baseline-32768-cut.jpg with an EXIF block saying Orientation 6 (turn a
    quarter clockwise): to be turned upright it must be held whole, 3 GiB."""
    whole = baseline_cut()
    return whole[:2] + exif_orientation(6) + whole[2:]


def photo_100mp_orient6_cut():
    """A baseline 4:2:0 photo of 11552 x 8664 pixels (100 megapixels) stored
    sideways (Orientation 6), cut after 64 KB of its scan: held whole to be
    turned it takes 300 MB, within the memory budget, and what is missing is
    within the bound of filling in, so it is framed with the warning."""
    ac = {1: [0x00]}
    whole = (SOI + DQT + sof(0xC0, 11552, 8664, YCC_420) + dht(0, 0, DC_LENGTHS) + dht(1, 0, ac) +
             sos([1, 2, 3], 0, 63) + b"\x00" * 65536)
    return whole[:2] + exif_orientation(6) + whole[2:]


def scan_flood():
    """A progressive gray file of 8192 × 8192 pixels (128 MiB of coefficients,
    within the memory limit) with 499 scans, one below the scan count limit:
    an empty DC scan and 498 empty first scans of bands 1-63, each one walking
    all of the picture's million blocks."""
    out = SOI + DQT + sof(0xC2, 8192, 8192, [(1, 1, 1)]) + dht(0, 0, DC_LENGTHS) + dht(1, 0, EOB_LENGTHS)
    out += sos([1], 0, 0)
    band = sos([1], 1, 63) + empty_bands((8192 // 8) * (8192 // 8))
    return out + band * 498 + EOI


def multiscan_sequential_small():
    """A whole sequential file of 16 × 16 gray pixels (128) in three
    components, one scan each: the control for the multi-scan files above,
    and, cut before its last scan, a file that ended early without damage in
    the data it holds."""
    ac = {1: [0x00]}
    out = SOI + DQT + sof(0xC0, 16, 16, [(1, 1, 1), (2, 1, 1), (3, 1, 1)]) + dht(0, 0, DC_LENGTHS) + dht(1, 0, ac)
    for cid in (1, 2, 3):
        w = BitWriter()
        for _ in range(4):  # DC difference 0, end of block
            w.put(0, 1)
            w.put(0, 1)
        out += sos([cid], 0, 63) + w.bytes()
    return out + EOI


def truncated_baseline():
    """The first half of a real baseline photo (the Go test picture)."""
    with open(os.path.join(DATA, "jpeg", "go", "video-001.jpg"), "rb") as f:
        whole = f.read()
    return whole[: len(whole) // 2]


# --- BMP -------------------------------------------------------------------------

def bmp(width, height, bits, compression, table, pixels, image_size=None):
    header_size = 40
    offset = 14 + header_size + 4 * len(table)
    if image_size is None:
        image_size = len(pixels)
    info = struct.pack("<IiiHHIIiiII", header_size, width, height, 1, bits, compression, image_size, 0, 0,
                       len(table) if bits > 8 else 0, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in table)
    file_size = (offset + len(pixels)) & 0xFFFFFFFF
    return b"BM" + struct.pack("<IHHI", file_size, 0, 0, offset) + info + palette + pixels


GRAYS = [(k, k, k) for k in range(256)]


def bmp32_at_pixel_limit():
    """A 32-bit header of 32768 × 32768 pixels (2^30, the pixel limit) with
    64 KB of pixel data: its rows alone would be 4 GiB, which no BMP file can
    hold (every size field of the format is 32 bits)."""
    return bmp(32768, 32768, 32, 0, [], bytes(range(256)) * 256, image_size=0)


def rle8_at_pixel_limit():
    """An RLE8 file of 32768 × 32768 pixels: a few runs, then the end of the
    bitmap. Expanded, it is a 32-bit picture of 4 GiB, too large to be written
    as BMP again."""
    codes = b"".join(bytes([255, k]) for k in range(16)) + b"\x00\x01"
    return bmp(32768, 32768, 8, 1, GRAYS, codes)


def bmp8_65535x21845_cut():
    """An 8-bit header of 65535 x 21845 pixels (1.4 gigapixels, rows of 1.4 GB,
    within what a BMP file holds) with its colour table and not one byte of
    pixel data."""
    return bmp(65535, 21845, 8, 0, GRAYS, b"", image_size=0)


def truncated_24bit():
    """A 64 × 48 24-bit picture (bottom row first) cut off after 20 of its 48
    rows: the top 28 rows are missing."""
    w, h = 64, 48
    rows = b"".join(bytes((128, y * 5, x * 4)) for y in range(h) for x in range(w))  # blue, green, red
    return bmp(w, h, 24, 0, [], rows)[: 54 + 20 * w * 3]


def truncated_rle8():
    """A 64 × 48 RLE8 picture (a run of one gray per line, bottom line first)
    cut off after 20 of its 48 lines: the end-of-bitmap code and the top 28
    lines are missing."""
    codes = b"".join(bytes([64, 8 + 4 * y, 0, 0]) for y in range(48)) + b"\x00\x01"
    whole = bmp(64, 48, 8, 1, GRAYS, codes)
    return whole[: len(whole) - len(codes) + 20 * 4]


# --- PNG -------------------------------------------------------------------------

def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))


def png_rgba_at_pixel_limit():
    """The header of an 8-bit RGBA picture of 32768 × 32768 pixels, its first
    row (transparent black), the end: 4 GiB as the 32-bit picture it becomes."""
    ihdr = struct.pack(">IIBBBBB", 32768, 32768, 8, 6, 0, 0, 0)
    z = zlib.compressobj(9)
    row = z.compress(b"\x00" * (1 + 4 * 32768)) + z.flush(zlib.Z_SYNC_FLUSH)  # not finished: the stream stops short
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", row) + chunk(b"IEND", b"")


def png_interlaced_1bit_32768_trns():
    """A 1-bit palette picture of 32768 x 32768 pixels, Adam7-interlaced, with
    a tRNS chunk, every pixel 0: 130 KB of deflated zeros. Interlaced, it is
    held whole, and its transparency makes it 32 bits: 4 GiB."""
    side = 32768
    ihdr = struct.pack(">IIBBBBB", side, side, 1, 3, 0, 0, 1)
    plte = bytes([0, 0, 0, 255, 255, 255])
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    total = 0
    for x0, y0, dx, dy in passes:
        cols = -(-(side - x0) // dx)
        rows = -(-(side - y0) // dy)
        total += rows * (1 + -(-cols // 8))
    z = zlib.compressobj(9)
    piece = b"\x00" * (1 << 20)
    parts = [z.compress(piece) for _ in range(total >> 20)]
    parts.append(z.compress(b"\x00" * (total & ((1 << 20) - 1))))
    parts.append(z.flush())
    data = b"".join(parts)
    idat = b"".join(chunk(b"IDAT", data[i:i + 65536]) for i in range(0, len(data), 65536))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"PLTE", plte) + chunk(b"tRNS", b"\x00") + idat +
            chunk(b"IEND", b""))


def png_gray_32767_whole():
    """A whole 8-bit gray picture of 32767 × 32767 black pixels, every row
    Sub-filtered zeros, deflated at level 9: about 1 MB that inflates to 1 GiB
    of rows (3 GiB as the 24-bit picture a gray PNG becomes)."""
    side = 32767
    ihdr = struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)
    z = zlib.compressobj(9)
    rows = b"\x01" + b"\x00" * side
    parts = [z.compress(rows * 1024) for _ in range(side // 1024)]
    parts.append(z.compress(rows * (side % 1024)))
    parts.append(z.flush())
    data = b"".join(parts)
    idat = b"".join(chunk(b"IDAT", data[i:i + 65536]) for i in range(0, len(data), 65536))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + idat + chunk(b"IEND", b"")


# Made only on request (`make.py --large DIR`), for bench/hostile.sh: framing
# them takes seconds and gigabytes of output, too much for the tests.
LARGE = {
    "gray-32767-whole.png": png_gray_32767_whole,
    "photo-100mp-orient6-cut.jpg": photo_100mp_orient6_cut,
}

FILES = {
    "progressive-32768-cut.jpg": progressive_cut,
    "progressive-32768-scans.jpg": progressive_scans,
    "multiscan-32768-cut.jpg": multiscan_sequential_cut,
    "baseline-32768-cut.jpg": baseline_cut,
    "baseline-32768-cut-orient6.jpg": baseline_cut_orient6,
    "baseline-65500-cut.jpg": baseline_65500_cut,
    "gray-65500-cut.jpg": gray_65500_cut,
    "scan-flood-499.jpg": scan_flood,
    "multiscan-16-whole.jpg": multiscan_sequential_small,
    "truncated-baseline.jpg": truncated_baseline,
    "empty.jpg": lambda: b"",
    "bmp32-at-pixel-limit.bmp": bmp32_at_pixel_limit,
    "bmp8-65535x21845-cut.bmp": bmp8_65535x21845_cut,
    "rle8-at-pixel-limit.bmp": rle8_at_pixel_limit,
    "truncated-24bit.bmp": truncated_24bit,
    "truncated-rle8.bmp": truncated_rle8,
    "empty.bmp": lambda: b"",
    "rgba-at-pixel-limit.png": png_rgba_at_pixel_limit,
    "interlaced-1bit-32768-trns.png": png_interlaced_1bit_32768_trns,
}

if __name__ == "__main__":
    import sys
    if len(sys.argv) == 3 and sys.argv[1] == "--large":
        for name, make in LARGE.items():
            data = make()
            with open(os.path.join(sys.argv[2], name), "wb") as f:
                f.write(data)
            print(f"{name:30} {len(data):7} bytes")
        sys.exit(0)
    for name, make in FILES.items():
        data = make()
        write(name, data)
        print(f"{name:30} {len(data):7} bytes")
