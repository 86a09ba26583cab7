#!/usr/bin/env bash
# Builds the program and starts the window. Arguments go to the program
# (for example /ENGLISH or /SWEDISH).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default --target velmora velmora-frame
exec build/default/app/velmora "$@"
