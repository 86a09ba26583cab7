#!/usr/bin/env bash
# Frames a fixed set of pictures and compares each written file's SHA-256
# with the one kept in tests/data/framed/digests.txt: the same bytes must
# come out on every processor and from every build. The pictures are the
# test corpus's own (their licences lie beside them); the set mixes the three
# formats both ways, streamed and held pictures, photos turned upright, gamma,
# 16-bit and palette layouts, and settings at the extremes and at the two
# precision cases of the shading.
#
#   scripts/framed-digests.sh [--arch NAME] COMMAND...            compare
#   scripts/framed-digests.sh [--arch NAME] --update COMMAND...   write anew
#
# COMMAND runs velmora-frame, for example build/default/cli/velmora-frame or
# `qemu-aarch64 build/aarch64/cli/velmora-frame`; NAME is the processor it
# runs on (`uname -m` unless given).
#
# A digest is one for every processor, except where a JPEG file is read or
# written: libjpeg-turbo's floating-point DCT, which the JPEG codec uses,
# rounds differently on each processor (SIMD code on x86-64, C on aarch64),
# so those lines may hold one digest per processor
# ("x86_64:HEX,aarch64:HEX"). The shading is the same everywhere: a line
# without JPEG must match its one digest on every processor, and --update
# refuses to split it.
#
# When a deliberate change alters the bytes (a new encoder setting), run
# --update with a native build, then with the cross build, and commit.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="$here/tests/data/framed/digests.txt"
data="$here/tests/data"

update=false
arch="$(uname -m)"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --update) update=true; shift ;;
    --arch) arch="$2"; shift 2 ;;
    *) break ;;
  esac
done
if [[ $# -eq 0 ]]; then
  echo "usage: $0 [--arch NAME] [--update] COMMAND..." >&2
  exit 2
fi
command=("$@")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8

# The digest for $arch in a digest field, or nothing when it names others only.
digest_for() {
  local field="$1" entry
  if [[ "$field" != *:* ]]; then echo "$field"; return; fi
  IFS=',' read -ra entries <<<"$field"
  for entry in "${entries[@]}"; do
    [[ "${entry%%:*}" == "$arch" ]] && { echo "${entry#*:}"; return; }
  done
  echo ""
}

# The field with $arch's digest set to $2 (other processors' kept).
with_digest() {
  local field="$1" digest="$2" entry out=""
  if [[ "$field" != *:* ]]; then
    if [[ "$field" == "-" || "$field" == "$digest" ]]; then echo "$digest"; return; fi
    field="x86_64:$field"
  fi
  IFS=',' read -ra entries <<<"$field"
  for entry in "${entries[@]}"; do
    [[ "${entry%%:*}" == "$arch" ]] || out+="${out:+,}$entry"
  done
  echo "$out${out:+,}$arch:$digest"
}

framed=0 failed=0 n=0
new="$work/digests.txt"
while IFS= read -r line || [[ -n "$line" ]]; do
  if [[ -z "$line" || "$line" == \#* ]]; then
    echo "$line" >>"$new"
    continue
  fi
  read -r field source kind options <<<"$line"
  n=$((n + 1))
  jpeg=false
  [[ "$kind" == jpg || "$source" == *.jpg ]] && jpeg=true
  if [[ "$field" == *:* ]] && ! $jpeg; then
    echo "FAULT: $source -> $kind has a digest per processor, but no JPEG is involved" >&2
    failed=$((failed + 1))
  fi
  out="$work/$n.$kind"
  # Word splitting of the options is intended: they are flags and numbers.
  # shellcheck disable=SC2086
  if ! "${command[@]}" -q $options "$data/$source" "$out" 2>"$work/stderr"; then
    echo "FAILED to frame $source ($options): $(cat "$work/stderr")" >&2
    failed=$((failed + 1))
    echo "$line" >>"$new"
    continue
  fi
  framed=$((framed + 1))
  actual="$(sha256sum "$out" | cut -d' ' -f1)"
  rm -f "$out"
  expected="$(digest_for "$field")"
  if $update; then
    if ! $jpeg && [[ "$field" != "-" && "$actual" != "$field" && "$arch" != x86_64 ]]; then
      echo "DIFFERS on $arch without JPEG: $source -> $kind ($options): a fault, not a digest to update" >&2
      failed=$((failed + 1))
    fi
    echo "$(with_digest "$field" "$actual") $source $kind${options:+ $options}" >>"$new"
  elif [[ "$actual" != "$expected" ]]; then
    echo "DIFFERS on $arch: $source -> $kind ($options): $actual, expected ${expected:-none for $arch}" >&2
    failed=$((failed + 1))
  fi
done <"$list"

if $update; then
  [[ $failed -eq 0 ]] || exit 1
  cp "$new" "$list"
  echo "$framed digests for $arch written to $list"
  exit 0
fi
echo "$framed pictures framed on $arch, $failed differing or failing"
[[ $failed -eq 0 ]]
