#!/usr/bin/env bash
# Remakes the fixtures of this folder with the formats' own tools (libtiff's
# tiffcp, tiffset and tiff2rgba, exiftool, libwebp's cwebp and dwebp, libheif's
# heif-enc and heif-convert, libavif's avifenc and avifdec), Python 3 for the
# plain pictures they start from, and a C compiler with libheif-dev for the
# sideways HEIC. See README.txt for what each file holds.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The plain pictures: 40 x 24 pixels of ramps and a diagonal, as PNG (with
# and without alpha) and as uncompressed TIFF in the layouts tiffcp starts
# from. Every pixel differs from its neighbours, so a row or column out of
# place shows.
python3 - "$work" <<'PY'
import struct, sys, zlib
out = sys.argv[1]
W, H = 40, 24
def rgb(x, y):
    return ((x * 6 + y) % 256, (y * 10 + x // 3) % 256, (x * y * 3 + 40) % 256)
def alpha(x, y):
    return (x * 255 // (W - 1)) if y % 8 else 255
def png(name, rows, colortype):
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    raw = b"".join(b"\0" + bytes(r) for r in rows)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, colortype, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    open(f"{out}/{name}", "wb").write(data)
png("rgb.png", [[c for x in range(W) for c in rgb(x, y)] for y in range(H)], 2)
png("rgba.png", [[c for x in range(W) for c in rgb(x, y) + (alpha(x, y),)] for y in range(H)], 6)

def tiff(name, bits, photometric, samples, pixels, extra=None, colormap=None, inkset=False):
    # One strip, uncompressed, little-endian; tags in ascending order.
    data = bytes(pixels)
    entries = []
    def tag(t, typ, count, value):
        entries.append((t, typ, count, value))
    tail = bytearray()
    base = 8
    tail_at = lambda: base + len(data) + len(tail)
    def blob(b):
        at = tail_at(); tail.extend(b)
        if len(tail) % 2: tail.append(0)
        return at
    tag(256, 3, 1, W); tag(257, 3, 1, H)
    if samples == 1: tag(258, 3, 1, bits)
    else: tag(258, 3, samples, blob(struct.pack("<%dH" % samples, *([bits] * samples))))
    tag(259, 3, 1, 1); tag(262, 3, 1, photometric); tag(273, 4, 1, 8)
    tag(277, 3, 1, samples); tag(278, 3, 1, H); tag(279, 4, 1, len(data))
    tag(284, 3, 1, 1)
    if colormap: tag(320, 3, len(colormap), blob(struct.pack("<%dH" % len(colormap), *colormap)))
    if inkset: tag(332, 3, 1, 1)
    if extra is not None: tag(338, 3, 1, extra)
    entries.sort()
    ifd_at = tail_at()
    ifd = struct.pack("<H", len(entries))
    for t, typ, count, value in entries:
        ifd += struct.pack("<HHI", t, typ, count) + (struct.pack("<HH", value, 0) if typ == 3 and count == 1 else struct.pack("<I", value))
    ifd += struct.pack("<I", 0)
    open(f"{out}/{name}", "wb").write(b"II*\0" + struct.pack("<I", ifd_at) + data + bytes(tail) + ifd)
px = lambda f: [c for y in range(H) for x in range(W) for c in f(x, y)]
tiff("rgb8.tif", 8, 2, 3, px(rgb))
tiff("rgba8.tif", 8, 2, 4, px(lambda x, y: rgb(x, y) + (alpha(x, y),)), extra=2)
rgb16 = b"".join(struct.pack("<H", min(65535, v * 257 + (x % 7))) for y in range(H) for x in range(W) for v in rgb(x, y))
tiff("rgb16.tif", 16, 2, 3, rgb16)
tiff("gray8-white.tif", 8, 0, 1, px(lambda x, y: (rgb(x, y)[0],)))
tiff("gray1.tif", 1, 1, 1, [sum(((x + y) % 3 == 0) << (7 - b) for b, x in enumerate(range(x0, x0 + 8))) for y in range(H) for x0 in range(0, W, 8)])
cmap = [(i * 37 % 256) * 257 for i in range(256)] + [(i * 11 % 256) * 257 for i in range(256)] + [(255 - i) * 257 for i in range(256)]
tiff("palette8.tif", 8, 3, 1, px(lambda x, y: ((x * 5 + y * 3) % 256,)), colormap=cmap)
tiff("cmyk8.tif", 8, 5, 4, px(lambda x, y: rgb(x, y) + ((x + y) * 4 % 256,)), inkset=True)
PY

tiffcp -c lzw "$work/rgb8.tif" rgb8-lzw.tif
tiffcp -c zip:2 -t -w 16 -l 16 "$work/rgb8.tif" rgb8-zip-tiles.tif
tiffcp -c zip "$work/rgb16.tif" rgb16-zip.tif
tiffcp -c zip -p separate "$work/rgb8.tif" rgb8-zip-planes.tif
tiffcp -c lzw:2 "$work/rgba8.tif" rgba8-lzw.tif
tiffcp -c packbits "$work/gray8-white.tif" gray8-white-packbits.tif
tiffcp -c g4 "$work/gray1.tif" gray1-g4.tif
tiffcp -c lzw "$work/palette8.tif" palette8-lzw.tif
tiffcp -c zip "$work/cmyk8.tif" cmyk8-zip.tif
tiffcp -c jpeg:90 -r 16 "$work/rgb8.tif" rgb8-jpeg.tif
tiffcp -c lzw "$work/rgb8.tif" "$work/gray8-white.tif" two-pages.tif
# Stored on its side, as a camera would store it: the Orientation tag says
# the rows are to be turned a quarter clockwise.
tiffcp -c lzw "$work/rgb8.tif" orient-6.tif
tiffset -s 274 6 orient-6.tif
# Camera data as a camera's TIFF file holds them: make and model in the
# picture's directory, exposure and date in its EXIF directory, the place in
# its GPS directory, all copied by exiftool from ../photos (not the
# thumbnail). camera-6.tif is orient-6.tif with them (little-endian), and
# camera-be.tif the plain picture big-endian (tiffcp -B), Orientation 1.
rm -f camera-6.tif camera-be.tif
exiftool -q -o camera-6.tif -tagsFromFile ../photos/orient-6.jpg -EXIF:all --IFD1:all orient-6.tif
tiffcp -B -c lzw "$work/rgb8.tif" "$work/be.tif"
exiftool -q -o camera-be.tif -tagsFromFile ../photos/orient-1.jpg -EXIF:all --IFD1:all "$work/be.tif"
# What libtiff's own RGBA conversion (TIFFRGBAImage) makes of each file:
# the reference the reader is compared with. Uncompressed RGBA (-c none).
for f in rgb8-lzw rgb8-zip-tiles rgb16-zip rgb8-zip-planes rgba8-lzw gray8-white-packbits gray1-g4 palette8-lzw cmyk8-zip rgb8-jpeg; do
  tiff2rgba -c none "$f.tif" "$f.rgba.tif"
done

cwebp -quiet -lossless "$work/rgb.png" -o lossless.webp
cwebp -quiet -q 80 "$work/rgba.png" -o lossy-alpha.webp
dwebp -quiet lossy-alpha.webp -o lossy-alpha.webp.png
# Two frames: the first the plain picture, the second all black.
python3 - "$work" <<'PY'
import sys, zlib, struct
out = sys.argv[1]
W, H = 40, 24
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\0" + bytes(W * 3) for y in range(H))
open(f"{out}/black.png", "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
cwebp -quiet -lossless "$work/black.png" -o "$work/black.webp"
img2webp -lossless "lossless.webp" -d 100 "$work/black.webp" -o animated.webp >/dev/null 2>&1 ||
  webpmux -frame lossless.webp +100 -frame "$work/black.webp" +100 -loop 0 -o animated.webp

heif-enc -q 90 "$work/rgb.png" -o rgb.heic >/dev/null
heif-convert rgb.heic rgb.heic.png >/dev/null
# A tiled picture, as phones write them: 4 x 3 tiles, each rgb.heic's picture.
python3 ../../../scripts/make-grid-heic.py rgb.heic 3 4 tiled.heic
avifenc -s 8 --min 8 --max 16 "$work/rgba.png" rgba.avif >/dev/null
avifdec rgba.avif rgba.avif.png >/dev/null

# The sideways HEIC: the stored picture of ../photos/orient-6.jpg (64 x 32
# upright, stored 32 x 64) encoded with HEIF's own rotation (irot) to show it
# upright, carrying the JPEG's EXIF block (Orientation 6, as phones write
# it beside the rotation), XMP packet and profile.
heif-enc -q 90 ../photos/orient-6.jpg -o "$work/stored.heic" >/dev/null
cat > "$work/sideways.c" <<'EOF'
#include <libheif/heif.h>
#include <stdio.h>
#include <stdlib.h>
#define CHECK(e) do { struct heif_error x = (e); if (x.code) { fprintf(stderr, "%s\n", x.message); return 1; } } while (0)
int main(int argc, char** argv) {
  (void)argc;
  struct heif_context* in = heif_context_alloc();
  CHECK(heif_context_read_from_file(in, argv[1], NULL));
  struct heif_image_handle* h;
  CHECK(heif_context_get_primary_image_handle(in, &h));
  struct heif_image* img;
  struct heif_decoding_options* d = heif_decoding_options_alloc();
  d->ignore_transformations = 1;
  CHECK(heif_decode_image(h, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, d));
  size_t n = heif_image_handle_get_raw_color_profile_size(h);
  void* icc = malloc(n);
  CHECK(heif_image_handle_get_raw_color_profile(h, icc));
  CHECK(heif_image_set_raw_color_profile(img, "prof", icc, n));
  struct heif_context* out = heif_context_alloc();
  struct heif_encoder* enc;
  CHECK(heif_context_get_encoder_for_format(out, heif_compression_HEVC, &enc));
  heif_encoder_set_lossy_quality(enc, 90);
  struct heif_encoding_options* o = heif_encoding_options_alloc();
  o->image_orientation = heif_orientation_rotate_90_cw;
  struct heif_image_handle* oh;
  CHECK(heif_context_encode_image(out, img, enc, o, &oh));
  heif_item_id ids[8];
  int count = heif_image_handle_get_list_of_metadata_block_IDs(h, NULL, ids, 8);
  for (int i = 0; i < count; ++i) {
    size_t size = heif_image_handle_get_metadata_size(h, ids[i]);
    unsigned char* m = malloc(size);
    CHECK(heif_image_handle_get_metadata(h, ids[i], m));
    const char* type = heif_image_handle_get_metadata_type(h, ids[i]);
    if (type[0] == 'E') CHECK(heif_context_add_exif_metadata(out, oh, m + 4, (int)size - 4));
    else CHECK(heif_context_add_XMP_metadata(out, oh, m, (int)size));
  }
  CHECK(heif_context_write_to_file(out, argv[2]));
  return 0;
}
EOF
cc -o "$work/sideways" "$work/sideways.c" $(pkg-config --cflags --libs libheif)
"$work/sideways" "$work/stored.heic" sideways.heic
heif-convert sideways.heic sideways.heic.png >/dev/null
