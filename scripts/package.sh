#!/usr/bin/env bash
# Builds the Debian package of Velmora: a release build of what is installed
# (the window, velmora-frame, desktop entry, icon, manual page, bash
# completion) and `cpack -G DEB` over it. The package lands in build/package
# as velmora_VERSION_ARCH.deb; install it with
#   apt-get install ./build/package/velmora_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc 2>/dev/null || echo 2)"

cmake --preset package
cmake --build --preset package --parallel "$jobs"
cpack --preset package
ls build/package/velmora_*.deb
