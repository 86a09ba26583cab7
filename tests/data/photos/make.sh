#!/usr/bin/env bash
# Remakes the photo fixtures of this folder. Needs ImageMagick (convert),
# exiftool (libimage-exiftool-perl), a C compiler and liblcms2-dev.
#
#   orient-N.jpg  N = 1..8: the same upright picture of 64 × 32 pixels
#                 (quadrants red, green / blue, yellow, top row first),
#                 stored the way a camera with EXIF Orientation N stores it,
#                 so that a viewer that honours the tag shows it upright.
#                 Each has camera data (make, model, date, exposure, GPS).
#                 orient-6.jpg also has an EXIF thumbnail, an XMP packet that
#                 says tiff:Orientation 6 and the wide-gamut RGB profile.
#   orient-6.png  orient-6.jpg's stored picture as PNG, with the same EXIF
#                 (eXIf chunk), XMP (iTXt) and profile (iCCP).
#   wide-rgb.icc  an RGB profile with the Adobe RGB (1998) primaries, white
#                 point D65 and gamma 563/256, made by LittleCMS from those
#                 published numbers (no copyright).
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat > "$work/profile.c" <<'EOF'
#include <lcms2.h>
int main(int argc, char** argv) {
  (void)argc;
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* gamma = cmsBuildGamma(NULL, 563.0 / 256.0);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsMLU* text = cmsMLUalloc(NULL, 1);
  cmsMLUsetASCII(text, "en", "US", "Velmora test RGB (Adobe RGB primaries)");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
  cmsMLU* notice = cmsMLUalloc(NULL, 1);
  cmsMLUsetASCII(notice, "en", "US", "No copyright, use freely");
  cmsWriteTag(p, cmsSigCopyrightTag, notice);
  return cmsSaveProfileToFile(p, argv[1]) ? 0 : 1;
}
EOF
cc -o "$work/profile" "$work/profile.c" -llcms2
"$work/profile" wide-rgb.icc

convert -size 64x32 xc:red \
  -fill '#00ff00' -draw 'rectangle 32,0 63,15' \
  -fill blue -draw 'rectangle 0,16 31,31' \
  -fill yellow -draw 'rectangle 32,16 63,31' "$work/upright.png"
convert "$work/upright.png" -resize 16x8 "$work/thumb.jpg"

# What undoes each orientation's turn: the stored picture is the upright one
# turned back.
undo=("" "" "-flop" "-rotate 180" "-flip" "-transpose" "-rotate 270" "-transverse" "-rotate 90")
camera=(-Make=Acme -Model="Velmora Test Camera" -DateTimeOriginal="2024:05:06 07:08:09"
        -ExposureTime=0.01 -FNumber=2.8 -GPSLatitude=59.3293 -GPSLatitudeRef=N
        -GPSLongitude=18.0686 -GPSLongitudeRef=E)
for n in 1 2 3 4 5 6 7 8; do
  # shellcheck disable=SC2086
  convert "$work/upright.png" ${undo[$n]} -strip -sampling-factor 1x1 -quality 100 "orient-$n.jpg"
  exiftool -q -overwrite_original "-Orientation#=$n" "${camera[@]}" "orient-$n.jpg"
  # The check that the fixture says what it should: turned by ImageMagick's
  # own reading of the tag, it is the upright picture again.
  diff=$(convert "orient-$n.jpg" -auto-orient "$work/upright.png" -metric RMSE -compare -format '%[distortion]' info:)
  awk -v d="$diff" 'BEGIN { exit !(d < 0.02) }' || { echo "orient-$n.jpg does not show upright ($diff)" >&2; exit 1; }
done
exiftool -q -overwrite_original "-ThumbnailImage<=$work/thumb.jpg" -XMP-dc:Title="Velmora test photo" \
  "-XMP-tiff:Orientation#=6" "-ICC_Profile<=wide-rgb.icc" orient-6.jpg

convert orient-6.jpg -strip "PNG24:$work/stored.png"
rm -f orient-6.png
exiftool -q -o orient-6.png -tagsFromFile orient-6.jpg -EXIF:all -XMP:all "-ICC_Profile<=wide-rgb.icc" \
  --ThumbnailImage "$work/stored.png"
