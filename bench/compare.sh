#!/usr/bin/env bash
# Times velmora-frame side by side with ImageMagick, libvips' `vips copy` (when
# libvips-tools is installed; --no-vips leaves it out) and with the floors (the
# JPEG library's own tools, zlib's inflate and level-7 deflate, a plain file
# read and write) in one run, and prints the ratios and peak memory.
#
#   bench/compare.sh [--sizes 1920x1080,6000x4000] [--thickness 8] [--repeat 3]
#   bench/compare.sh --formats   # HEIC, AVIF, WebP, TIFF against vips copy and ImageMagick
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --extras
cmake --preset bench >/dev/null
cmake --build --preset bench --target velmora-frame >/dev/null
exec python3 bench/compare.py --frame build/bench/cli/velmora-frame --work build/bench/compare "$@"
