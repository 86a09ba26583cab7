#!/bin/sh
# Makes the fixtures of this folder and prints the reference digests that
# tests/core/JpegPicture_test.cpp keeps. Run once by hand, from this folder,
# with libjpeg-turbo's command-line tools (Debian: libjpeg-turbo-progs) and
# python3. The digests were made with libjpeg-turbo 2.1.5 on x86-64.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Flat gray bands of 32 × 8 pixels, top to bottom 127, 128 and 134, each one
# row of whole 8 × 8 blocks, so the decoded samples are exactly those values.
python3 - "$work/flat.pgm" <<'PY'
import sys
w, h = 32, 24
pixels = bytes((127, 128, 134)[y // 8] for y in range(h) for x in range(w))
open(sys.argv[1], "wb").write(b"P5\n%d %d\n255\n" % (w, h) + pixels)
PY
cjpeg -grayscale -quality 100 -outfile "$here/gray-bands.jpg" "$work/flat.pgm"

# Not a JPEG file, whatever its name says.
printf 'BM this is not a JPEG file\n' > "$here/not-a-jpeg.JPG"

# The pattern that the encoder tests build with Pattern(): 37 × 21 pixels,
# sides that are no multiple of the 16-pixel MCU.
python3 - "$work/pattern.ppm" <<'PY'
import sys
w, h = 37, 21
out = bytearray()
for y in range(h):
    for x in range(w):
        out += bytes(((x * 7 + y * 3) % 256, (x * y * 5) % 256, (255 - x * 4 - y * 6) % 256))
open(sys.argv[1], "wb").write(b"P6\n%d %d\n255\n" % (w, h) + out)
PY
for q in 100 90 20; do
  printf 'cjpeg -dct float -quality %s -baseline  ' "$q"
  cjpeg -dct float -quality "$q" -baseline "$work/pattern.ppm" | sha256sum | cut -d' ' -f1
done

# Decoded samples, top row first: R, G, B for colour files; for gray files
# the gray value of each pixel after the one-pass 236-level quantizer.
digest() {  # file, extra djpeg switches
  djpeg -dct float $2 -pnm "$data/$1" > "$work/out.pnm"
  set -- "$1" $(head -c 20 "$work/out.pnm" | tr '\n' ' ')
  case $2 in P6) n=3 ;; *) n=1 ;; esac
  printf '%s %sx%s  ' "$1" "$3" "$4"
  tail -c $(($3 * $4 * n)) "$work/out.pnm" | sha256sum | cut -d' ' -f1
}
for f in go/video-001.jpg go/video-001.progressive.jpg go/video-001.progressive.truncated.jpg \
         go/video-001.221212.jpg go/video-001.q50.420.jpg go/video-001.q50.422.progressive.jpg \
         go/video-001.rgb.jpg go/video-001.restart2.jpg libjpeg-turbo/testorig.jpg \
         libjpeg-turbo/testimgari.jpg jpeg-decoder/edge/non-interleaved-mcu.jpg \
         jpeg-decoder/edge/16bit-qtables.jpg; do
  digest "$f" ""
done
for f in go/video-005.gray.jpg go/video-005.gray.q50.2x2.progressive.jpg \
         jpeg-decoder/edge/grayscale_long.jpg made/gray-bands.jpg; do
  digest "$f" "-colors 236 -onepass -dither fs"
done
