#!/usr/bin/env bash
# A batch of 12 photos through `velmora-frame -o` at its default number of
# jobs: wall time, CPU time (user + system), the cores kept busy (CPU / wall)
# and the peak memory, for a few pairs of kinds. With --before BIN the same
# batches run, in turns, with another build (the one before a change), so
# that load from elsewhere hits both alike; the best of the repeats is kept.
#
#   bench/batch.sh [--before OTHER/velmora-frame] [--size 6000x4000] [--files 12]
#                  [--repeat 2] [--pairs jpg-jpg,jpg-png,png-jpg]
set -euo pipefail
cd "$(dirname "$0")/.."
before="" size=6000x4000 files=12 repeat=2 pairs=jpg-jpg,jpg-png,png-jpg
while [[ $# -gt 0 ]]; do
  case "$1" in
    --before) before="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --pairs) pairs="$2"; shift 2 ;;
    *) echo "batch.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z "${FRAME:-}" ]]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target velmora-frame >/dev/null
  FRAME=build/bench/cli/velmora-frame
fi
work=build/bench/batch
mkdir -p "$work"
photo=build/bench/compare/photo-$size
if [[ ! -f $photo.jpg ]]; then
  mkdir -p build/bench/compare
  magick=/usr/bin/convert-im6.q16; [[ -x $magick ]] || magick=convert
  "$magick" -size "$size" -seed 7 plasma:fractal -depth 8 -blur 0x2 -attenuate 0.2 +noise Gaussian -depth 8 "$photo.ppm"
  cjpeg -quality 92 -outfile "$photo.jpg" "$photo.ppm"
fi
[[ -f $photo.png ]] || "$FRAME" -q -t 1 "$photo.jpg" "$photo.png"
for kind in jpg png; do
  mkdir -p "$work/in-$kind"
  for ((k = 1; k <= files; k++)); do cp -n "$photo.$kind" "$work/in-$kind/photo-$k.$kind"; done
done

# One batch: prints "wall cpu peak-MB".
run() {  # run BIN SOURCE-KIND DESTINATION-KIND
  rm -rf "$work/out"
  local t
  t=$( { /usr/bin/time -f "%e %U %S %M" "$1" -q --format "$3" -o "$work/out" "$work/in-$2"/*."$2" >/dev/null; } 2>&1 | tail -1)
  awk '{ printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' <<<"$t"
}

echo "| build | pair | files | wall s | CPU s | cores busy | peak MB |"
echo "|---|---|---|---|---|---|---|"
IFS=, read -ra list <<<"$pairs"
for pair in "${list[@]}"; do
  src=${pair%-*} dst=${pair#*-}
  builds=("$FRAME")
  [[ -n $before ]] && builds=("$before" "$FRAME")
  declare -A bestWall=() bestCpu=() peak=()
  for ((r = 0; r < repeat; r++)); do
    for b in "${builds[@]}"; do
      read -r wall cpu mb < <(run "$b" "$src" "$dst")
      if [[ -z ${bestWall[$b]:-} ]] || awk "BEGIN { exit !($wall < ${bestWall[$b]}) }"; then
        bestWall[$b]=$wall bestCpu[$b]=$cpu
      fi
      peak[$b]=$mb
    done
  done
  for b in "${builds[@]}"; do
    name=after; [[ $b == "$before" ]] && name=before
    [[ -z $before ]] && name=this
    awk -v n="$name" -v p="$src→$dst" -v f="$files" -v w="${bestWall[$b]}" -v c="${bestCpu[$b]}" -v m="${peak[$b]}" \
      'BEGIN { printf "| %s | %s | %d | %.2f | %.2f | %.2f | %s |\n", n, p, f, w, c, c / w, m }'
  done
  unset bestWall bestCpu peak
done
