#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Velmora.
# It first asks the build tools themselves whether everything is there (a
# throwaway CMake configure that looks for the same packages as the build), so
# a machine that has it all from elsewhere, or has no dpkg, is left alone.
# Only when something is missing does it reach for apt-get.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-qpa-plugins
  libjpeg62-turbo-dev zlib1g-dev
  pkg-config libexif-dev liblcms2-dev
  libheif-dev libwebp-dev libtiff-dev
  libgtest-dev libbenchmark-dev
  fonts-dejavu-core
  qt6-translations-l10n
  dpkg-dev parallel strace
  libheif-examples libavif-bin webp libtiff-tools
)
extras=false
# Extra tools used only by the screenshot and comparison scripts (libvips-tools
# for `vips copy` beside ours), and exiftool
# for remaking the photo and format fixtures (tests/data/photos/make.sh,
# tests/data/formats/make.sh).
if [[ "${1:-}" == "--extras" ]]; then
  extras=true
  packages+=(xvfb xauth xdotool libjpeg-turbo-progs imagemagick libvips-tools clang libimage-exiftool-perl)
fi

have_build_needs() {
  command -v cmake >/dev/null && command -v ninja >/dev/null && command -v c++ >/dev/null || return 1
  # dpkg-shlibdeps for the Debian package's dependencies; GNU Parallel for
  # the test of the recipe that frames a tree with it.
  command -v parallel >/dev/null || return 1
  # strace for the test that the folder is synced after a file is replaced.
  command -v strace >/dev/null || return 1
  # The formats' own tools, which the tests check written files with and
  # the fixtures were made with.
  local tool
  for tool in heif-enc avifenc cwebp dwebp tiffcp tiffinfo; do command -v "$tool" >/dev/null || return 1; done
  if command -v dpkg >/dev/null; then command -v dpkg-shlibdeps >/dev/null || return 1; fi
  # A monospace font for the window's file-name field (its test measures it).
  if command -v fc-list >/dev/null; then
    fc-list :spacing=mono family | grep -q . || return 1
  fi
  local probe
  probe="$(mktemp -d)"
  local status=0
  cmake -S "$here/probe" -B "$probe" -G Ninja >/dev/null 2>&1 || status=1
  rm -rf "$probe"
  return $status
}

if ! $extras && have_build_needs; then exit 0; fi

if ! command -v apt-get >/dev/null; then
  echo "install-deps: the build needs CMake, Ninja, a C++20 compiler, Qt 6 (Core, Gui, Widgets, Test, the" >&2
  echo "offscreen platform plugin and Qt's Swedish translation), libjpeg (interface 62), zlib, libexif," >&2
  echo "libheif, libwebp, libtiff and their tools (heif-enc, avifenc, cwebp, dwebp, tiffcp, tiffinfo)," >&2
  echo "LittleCMS 2 and GoogleTest; some are missing and there is no apt-get here to install them." >&2
  exit 1
fi

missing=("${packages[@]}")
if command -v dpkg-query >/dev/null; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
fi
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
