#!/usr/bin/env bash
# Makes the seeds of metadata_fuzz from the photo fixtures: one EXIF block
# (first byte 0), the RGB profile (1) and one XMP packet (2). Needs exiftool.
set -euo pipefail
cd "$(dirname "$0")"
photos=../../tests/data/photos
mkdir -p metadata
{ printf '\0'; exiftool -b -EXIF "$photos/orient-6.jpg"; } > metadata/exif-orient-6
{ printf '\1'; cat "$photos/wide-rgb.icc"; } > metadata/icc-wide-rgb
{ printf '\2'; exiftool -b -XMP "$photos/orient-6.jpg"; } > metadata/xmp-orient-6
