#!/usr/bin/env bash
# Builds the core, velmora-frame and the core's renderer and codec tests for
# 64-bit ARM Linux with Debian's cross compiler and arm64 libraries, runs the
# tests under qemu-user, and frames the fixed picture set with the ARM
# velmora-frame against its digests (scripts/framed-digests.sh): the shading
# must give the x86-64 bytes on another processor.
#
#   scripts/cross-aarch64.sh               everything above
#   scripts/cross-aarch64.sh --renderer    the renderer's and the extended
#                                          format's tests only (quicker)
#
# On Debian 12 it installs what it lacks (as root or through sudo): the
# cross compiler, qemu-user, and the arm64 -dev packages of Qt, libjpeg,
# libheif, libwebp, libtiff,
# zlib, libexif, LittleCMS and GoogleTest through multiarch (`dpkg
# --add-architecture arm64`). These install beside the native packages and
# leave the native build as it was. The build goes to build/aarch64 (the
# `aarch64` preset, cmake/aarch64-linux-gnu.cmake).
set -euo pipefail
cd "$(dirname "$0")/.."

renderer_only=false
[[ "${1:-}" == "--renderer" ]] && renderer_only=true

packages=(
  g++-aarch64-linux-gnu qemu-user
  qt6-base-dev:arm64 libjpeg62-turbo-dev:arm64 zlib1g-dev:arm64
  libexif-dev:arm64 liblcms2-dev:arm64 libgtest-dev:arm64
  libheif-dev:arm64 libwebp-dev:arm64 libtiff-dev:arm64
)

install_cross_needs() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if ! command -v apt-get >/dev/null; then
    echo "cross-aarch64: missing ${missing[*]}, and no apt-get here to install them" >&2
    exit 1
  fi
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

install_cross_needs
jobs="$(nproc 2>/dev/null || echo 2)"

targets=(FrameRenderer_test ExtendedFloat_test)
if ! $renderer_only; then
  targets+=(velmora-frame
            BmpFile_test BmpRowStreams_test
            JpegPicture_test JpegRowStreams_test
            PngPicture_test PngRowStreams_test
            bmp_fuzz_replay png_fuzz_replay jpeg_fuzz_replay metadata_fuzz_replay
            heif_fuzz_replay webp_fuzz_replay tiff_fuzz_replay)
fi

cmake --preset aarch64
cmake --build --preset aarch64 --parallel "$jobs" --target "${targets[@]}"
# Tests of programs that were not built are placeholders (…_NOT_BUILT);
# --renderer runs only the renderer's and the extended format's. Two JPEG
# tests compare with digests of libjpeg-turbo's own floating-point DCT output
# made on x86-64, which that library computes differently on aarch64 (its
# float DCT is SIMD code on x86-64 and C on aarch64; `djpeg -dct float` from
# the two Debian packages differs the same way), so
# they cannot hold there; FramedDigests keeps aarch64's own JPEG digests.
exclude='_NOT_BUILT$|^JpegPicture\.(DecodesLikeTheReferenceDecoder|EncodesLikeTheReferenceEncoder)$'
if $renderer_only; then
  ctest --preset aarch64 --parallel "$jobs" -E "$exclude" -R '^(ShadeChannel|ShadeFactor|RenderFrame|RowFramer|ExtendedFloat)\.'
else
  ctest --preset aarch64 --parallel "$jobs" -E "$exclude"
fi
