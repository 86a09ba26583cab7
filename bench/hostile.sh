#!/usr/bin/env bash
# Times velmora-frame on each hostile input of tests/data/hostile (see the
# README there) and prints its status, wall and processor seconds and peak
# resident memory. The tests only check the outcomes; this is where the cost
# is measured.
#
#   bench/hostile.sh [--exe PATH] [--timeout SECONDS] [--max-gb N]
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
while [[ $# -gt 0 ]]; do
  case "$1" in
    --exe) exe="$2"; shift 2 ;;
    --timeout) timeout_s="$2"; shift 2 ;;
    --max-gb) max_gb="$2"; shift 2 ;;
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

# source, destination type: each file as its test frames it, plus the
# destinations that make a difference.
runs=(
  "progressive-32768-cut.jpg png"
  "progressive-32768-scans.jpg bmp"
  "multiscan-32768-cut.jpg png"
  "baseline-32768-cut.jpg bmp"
  "baseline-32768-cut.jpg jpg"
  "baseline-32768-cut.jpg png"
  "@gray-32767-whole.png jpg"
  "@gray-32767-whole.png png"
  "@gray-32767-whole.png bmp"
  "scan-flood-499.jpg png"
  "bmp32-at-pixel-limit.bmp png"
  "rle8-at-pixel-limit.bmp bmp"
  "rle8-at-pixel-limit.bmp jpg"
  "rgba-at-pixel-limit.png bmp"
  "truncated-baseline.jpg png"
  "truncated-24bit.bmp bmp"
  "truncated-rle8.bmp bmp"
  "empty.bmp png"
  "empty.jpg png"
)

printf '%-30s %-4s %6s %8s %8s %9s  %s\n' source to status wall_s cpu_s peak_MB message
for run in "${runs[@]}"; do
  read -r source type <<<"$run"
  out="$work/out.$type"
  rm -f "$out"
  from="$data/$source"
  [[ "$source" == @* ]] && { source=${source#@}; from="$work/$source"; }
  set +e
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' \
    prlimit --as=$((max_gb * 1000000000)) timeout "$timeout_s" \
    "$exe" -q "$from" "$out" >/dev/null 2>"$work/err"
  status=$?
  set -e
  read -r wall user sys peak_kb <"$work/time" || true
  [[ "$wall" == Command* ]] && read -r wall user sys peak_kb < <(tail -1 "$work/time")
  message=$(sed -e 's/^velmora-frame: //' -e "s|$data/||" -e "s|$work/||" "$work/err" | head -1 | cut -c1-100)
  rm -f "$out"
  printf '%-30s %-4s %6s %8.2f %8.2f %9.0f  %s\n' "$source" "$type" "$status" "$wall" \
    "$(echo "$user + $sys" | bc)" "$(echo "$peak_kb / 1024" | bc)" "$message"
done
