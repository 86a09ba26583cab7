#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer. In CI (CI=true) warnings
# are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

preset=default
[[ "${CI:-}" == "true" ]] && preset=ci
[[ "${1:-}" == "--sanitize" ]] && preset=sanitize

cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
