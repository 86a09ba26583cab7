#!/usr/bin/env bash
# Frames a fixed set of pictures and compares each written file's SHA-256
# with the one kept in tests/data/framed/digests.txt, which were made on
# x86-64: the same bytes must come out on every processor and from every
# build. The pictures are the test corpus's own (their licences lie beside
# them); the set mixes the three formats both ways, streamed and held
# pictures, photos turned upright, gamma, 16-bit and palette layouts, and
# settings at the extremes and at the two precision cases of the shading.
#
#   scripts/framed-digests.sh COMMAND...            compare
#   scripts/framed-digests.sh --update COMMAND...   write the digests anew
#
# COMMAND runs velmora-frame, for example build/default/cli/velmora-frame or
# `qemu-aarch64 build/aarch64/cli/velmora-frame`. When a deliberate change
# alters the bytes (a new encoder setting), run --update with a native build
# and commit the file; a difference on another processor only is a fault.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="$here/tests/data/framed/digests.txt"
data="$here/tests/data"

update=false
if [[ "${1:-}" == "--update" ]]; then update=true; shift; fi
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--update] COMMAND..." >&2
  exit 2
fi
command=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

framed=0 failed=0 n=0
new="$work/digests.txt"
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ -z "$line" || "$line" == \#* ]]; then
    echo "$line" >>"$new"
    continue
  fi
  read -r expected source kind options <<<"$line"
  n=$((n + 1))
  out="$work/$n.$kind"
  # Word splitting of the options is intended: they are flags and numbers.
  # shellcheck disable=SC2086
  if ! "${command[@]}" -q $options "$data/$source" "$out" 2>"$work/stderr"; then
    echo "FAILED to frame $source ($options): $(cat "$work/stderr")" >&2
    failed=$((failed + 1))
    echo "$line" >>"$new"
    continue
  fi
  actual="$(sha256sum "$out" | cut -d' ' -f1)"
  echo "$actual $source $kind${options:+ $options}" >>"$new"
  if [[ "$actual" != "$expected" ]] && ! $update; then
    echo "DIFFERS: $source -> $kind ($options): $actual, expected $expected" >&2
    failed=$((failed + 1))
  fi
  framed=$((framed + 1))
  rm -f "$out"
done <"$list"

if $update; then
  [[ $failed -eq 0 ]] || exit 1
  cp "$new" "$list"
  echo "$framed digests written to $list"
  exit 0
fi
echo "$((framed - failed < 0 ? 0 : framed - failed)) framed pictures equal to their digests, $failed differ or failed"
[[ $failed -eq 0 ]]
