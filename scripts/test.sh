#!/usr/bin/env bash
# Builds everything and runs every test. With --sanitize, the same under
# AddressSanitizer and UndefinedBehaviorSanitizer. With --tsan, the programs
# whose tests run threads (the job, the pipeline, the preview, velmora-frame)
# under ThreadSanitizer: only those are built and run. In CI (CI=true)
# warnings are errors. Builds and tests use every core of the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

preset=default
[[ "${CI:-}" == "true" ]] && preset=ci
[[ "${1:-}" == "--sanitize" ]] && preset=sanitize
[[ "${1:-}" == "--tsan" ]] && preset=tsan
jobs="$(nproc 2>/dev/null || echo 2)"

scripts/check-layers.sh
cmake --preset "$preset"
if [[ "$preset" == tsan ]]; then
  # The window's preview test (tst_Preview) is not among them yet: under
  # ThreadSanitizer on two busy cores one of its functions ran past its time
  # limit (tests/tsan.supp holds what it needs besides).
  programs=(FramingJob_test FramingPipeline_test RunStop_test PreviewPictures_test VelmoraFrame_test VelmoraFrameUnix_test)
  cmake --build --preset tsan --parallel "$jobs" --target "${programs[@]}"
  label="^($(IFS='|'; echo "${programs[*]}"))\$"
  ctest --preset tsan --parallel "$jobs" -L "$label"
  exit
fi
cmake --build --preset "$preset" --parallel "$jobs"
ctest --preset "$preset" --parallel "$jobs"
