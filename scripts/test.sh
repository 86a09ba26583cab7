#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer. In CI (CI=true) warnings
# are errors. Builds and tests use every core of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

preset=default
[[ "${CI:-}" == "true" ]] && preset=ci
[[ "${1:-}" == "--sanitize" ]] && preset=sanitize
jobs="$(nproc 2>/dev/null || echo 2)"

scripts/check-layers.sh
cmake --preset "$preset"
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"
