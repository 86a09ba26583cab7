#!/usr/bin/env bash
# Times velmora-frame on each hostile input of tests/data/hostile (see the
# README there) and prints its status, wall and processor seconds and peak
# resident memory. The tests only check the outcomes; this is where the cost
# is measured, against the bounds every input of at most 1 MB must keep: 1 GB
# of memory, 20 s of processor time, and 1 GB written for a cut or damaged one.
#
#   bench/hostile.sh [--exe PATH] [--timeout SECONDS] [--max-gb N] [--only PATTERN]
#
# --exe measures another build of velmora-frame (an older one, say); the
# default builds the bench preset's. Each run is capped (default 120 s and
# 12 GB of address space) so that a build without the guards cannot take the
# machine with it; a capped run shows status 124 (time) or a failure.
set -euo pipefail
cd "$(dirname "$0")/.."

exe=""
timeout_s=120
max_gb=12
only=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --exe) exe="$2"; shift 2 ;;
    --timeout) timeout_s="$2"; shift 2 ;;
    --max-gb) max_gb="$2"; shift 2 ;;
    --only) only="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$exe" ]]; then
  scripts/install-deps.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target velmora-frame >/dev/null
  exe=build/bench/cli/velmora-frame
fi
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian: time)" >&2; exit 2; }

data=tests/data/hostile
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The large ones (about 1 MB each, gigabytes of pixels) are made here.
python3 "$data/make.py" --large "$work" >/dev/null

# source, destination type, options: each file as its test frames it, plus
# the destinations that make a difference. @ marks a file made above.
runs=(
  "progressive-32768-cut.jpg png"
  "progressive-32768-scans.jpg bmp"
  "multiscan-32768-cut.jpg png"
  "baseline-32768-cut.jpg bmp"
  "baseline-32768-cut.jpg jpg"
  "baseline-32768-cut.jpg png"
  "baseline-32768-cut-orient6.jpg png"
  "baseline-32768-cut-orient6.jpg jpg --no-auto-orient"
  "baseline-65500-cut.jpg jpg"
  "baseline-65500-cut.jpg png"
  "baseline-65500-cut.jpg bmp"
  "gray-65500-cut.jpg jpg"
  "gray-65500-cut.jpg png"
  "gray-65500-cut.jpg bmp"
  "@photo-100mp-orient6-cut.jpg jpg"
  "@photo-100mp-orient6-cut.jpg png"
  "interlaced-1bit-32768-trns.png jpg"
  "interlaced-1bit-32768-trns.png png"
  "interlaced-1bit-32768-trns.png bmp"
  "@gray-32767-whole.png jpg"
  "@gray-32767-whole.png png"
  "@gray-32767-whole.png bmp"
  "scan-flood-499.jpg png"
  "bmp32-at-pixel-limit.bmp png"
  "rle8-at-pixel-limit.bmp bmp"
  "rle8-at-pixel-limit.bmp jpg"
  "rle8-at-pixel-limit.bmp png"
  "bmp8-65535x21845-cut.bmp png"
  "bmp8-65535x21845-cut.bmp bmp"
  "rgba-at-pixel-limit.png bmp"
  "truncated-baseline.jpg png"
  "truncated-24bit.bmp bmp"
  "truncated-rle8.bmp bmp"
  "empty.bmp png"
  "empty.jpg png"
)

printf '%-34s %-4s %6s %8s %8s %9s %10s  %s\n' source to status wall_s cpu_s peak_MB written_MB message
for run in "${runs[@]}"; do
  read -r source type opts <<<"$run"
  [[ -n "$only" && "$source" != *$only* ]] && continue
  out="$work/out.$type"
  rm -f "$out"
  from="$data/$source"
  [[ "$source" == @* ]] && { source=${source#@}; from="$work/$source"; }
  set +e
  # %O: blocks of 512 bytes written to files, a failed run's temporary file included.
  # shellcheck disable=SC2086  # the options are words
  /usr/bin/time -o "$work/time" -f '%e %U %S %M %O' \
    prlimit --as=$((max_gb * 1000000000)) timeout "$timeout_s" \
    "$exe" -q $opts "$from" "$out" >/dev/null 2>"$work/err"
  status=$?
  set -e
  read -r wall user sys peak_kb blocks <"$work/time" || true
  [[ "$wall" == Command* ]] && read -r wall user sys peak_kb blocks < <(tail -1 "$work/time")
  message=$(sed -e 's/^velmora-frame: //' -e "s|$data/||" -e "s|$work/||" "$work/err" | head -1 | cut -c1-100)
  rm -f "$out"
  printf '%-34s %-4s %6s %8.2f %8.2f %9.0f %10.0f  %s\n' "$source${opts:+ $opts}" "$type" "$status" "$wall" \
    "$(echo "$user + $sys" | bc)" "$(echo "$peak_kb / 1024" | bc)" "$(echo "$blocks * 512 / 1048576" | bc)" "$message"
done
