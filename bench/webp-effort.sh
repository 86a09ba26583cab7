#!/usr/bin/env bash
# Size, time and peak memory of lossless WebP at libwebp's efforts (cwebp -z
# 0-9, the presets the WebP writer chooses from), and of velmora-frame's own
# lossless and lossy (-Q 90) WebP, on a photo-like picture (bench/compare.py's
# softened plasma fractal with grain, made once).
#
#   bench/webp-effort.sh [--size 6000x4000] [--levels 0,1,2,6] [--frame PATH]
#
# CPU seconds (user + system) say more than wall seconds on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/.."
size=6000x4000
levels=0,1,2,3,4,5,6
frame=build/default/cli/velmora-frame
while [[ $# -gt 0 ]]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --levels) levels="$2"; shift 2 ;;
    --frame) frame="$2"; shift 2 ;;
    *) echo "usage: $0 [--size WxH] [--levels 0,1,...] [--frame PATH]" >&2; exit 2 ;;
  esac
done
work=build/bench/compare
mkdir -p "$work"
photo="$work/photo-$size.ppm"
convert=$(command -v convert-im6.q16 || command -v convert)
[[ -f "$photo" ]] || "$convert" -size "$size" -seed 7 plasma:fractal -depth 8 -blur 0x2 -attenuate 0.2 \
  +noise Gaussian -depth 8 "$photo"

# One run: CPU seconds, wall seconds, peak MB, and the file's MB.
measure() {
  local label="$1" out="$2"
  shift 2
  local times="$work/times.txt"
  /usr/bin/time -o "$times" -f "%U %S %e %M" "$@" >/dev/null 2>&1
  read -r user system wall peak <"$times"
  awk -v l="$label" -v u="$user" -v s="$system" -v w="$wall" -v p="$peak" -v b="$(stat -c %s "$out")" \
    'BEGIN { printf "| %s | %.1f | %.1f | %.1f | %.0f |\n", l, u + s, w, b / 1e6, p / 1024 }'
}

echo "| $size | CPU s | wall s | file MB | peak MB |"
echo "|---|---|---|---|---|"
IFS=, read -ra list <<<"$levels"
for z in "${list[@]}"; do
  measure "cwebp -z $z" "$work/effort-$z.webp" cwebp -quiet -z "$z" "$photo" -o "$work/effort-$z.webp"
done
if [[ -x "$frame" ]]; then
  # From a BMP, which streams, so the peak is the WebP writer's.
  [[ -f "$work/photo-$size.bmp" ]] || "$convert" "$photo" "BMP3:$work/photo-$size.bmp"
  measure "velmora-frame (lossless)" "$work/ours.webp" "$frame" -q "$work/photo-$size.bmp" "$work/ours.webp"
  measure "velmora-frame -Q 90" "$work/ours-q90.webp" "$frame" -q -Q 90 "$work/photo-$size.bmp" "$work/ours-q90.webp"
fi
