#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Velmora.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build
  qt6-base-dev qt6-qpa-plugins
  libjpeg62-turbo-dev zlib1g-dev
  libgtest-dev libbenchmark-dev
  fonts-dejavu-core
)
# Extra tools used only by the screenshot and comparison scripts.
if [[ "${1:-}" == "--extras" ]]; then
  packages+=(xvfb xauth libjpeg-turbo-progs imagemagick clang)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
