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

// The tables of one run at the largest thickness: 2 × 257 tables of 256
// entries, each entry in the software extended format. RenderFrame builds
// them once per run, so this is its fixed cost beside the pixel visits.
void BM_ShadeTables(benchmark::State& state) {
  const std::int32_t T = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    for (std::int32_t i = 0; i < T; ++i) {
      benchmark::DoNotOptimize(ShadeTableFor(i, T, 50, 50, ShadeDirection::Lighten));
      benchmark::DoNotOptimize(ShadeTableFor(i, T, 50, 50, ShadeDirection::Darken));
    }
  }
  state.counters["per_entry"] = benchmark::Counter(static_cast<double>(2 * 256 * T),
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ShadeTables)->ArgName("rings")->Arg(9)->Arg(257)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora
