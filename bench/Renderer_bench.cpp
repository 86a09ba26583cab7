// RenderFrame on photo-sized pictures. Reported per pixel visit:
// 2T(W + H) − 4T(T − 1) visits per run.
#include "core/framing/FrameRenderer.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace velmora {
namespace {


void BM_RenderFrame(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  const int thickness = static_cast<int>(state.range(1));
  const int W = 6000, H = 4000;
  WorkingBitmap b = test::RandomPicture(W, H, bits);
  const FrameSettings s{thickness, 50, 50, LitCorner::UpperLeft, true};
  const std::int64_t T = RingCount(s);
  const std::int64_t visits = 2 * T * (W + H) - 4 * T * (T - 1);
  for (auto _ : state) {
    RenderFrame(b, s, {});
    benchmark::ClobberMemory();
  }
  // Seconds per pixel visit (printed with an SI prefix, e.g. 2.1n).
  state.counters["per_visit"] = benchmark::Counter(static_cast<double>(visits),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderFrame)
    ->ArgNames({"bits", "thickness"})
    ->Args({24, 8})->Args({24, 256})
    ->Args({32, 8})->Args({32, 256})
    ->Args({8, 8})->Args({8, 256})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
