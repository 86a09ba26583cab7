// TurnUpright on a 24-megapixel photo: the quarter turns build a turned copy
// in tiles, the mirrors and the half turn work in place. Reported per pixel.
#include "core/bitmap/Orientation.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

namespace velmora {
namespace {

void BM_TurnUpright(benchmark::State& state) {
  const auto orientation = static_cast<Orientation>(state.range(0));
  const int bits = static_cast<int>(state.range(1));
  const int W = 6000, H = 4000;
  WorkingBitmap b = test::RandomPicture(W, H, bits);
  for (auto _ : state) {
    TurnUpright(b, orientation);  // turning the result again keeps every run the same work
    benchmark::ClobberMemory();
  }
  state.counters["per_pixel"] = benchmark::Counter(static_cast<double>(W) * H,
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TurnUpright)
    ->ArgNames({"orientation", "bits"})
    ->Args({2, 24})->Args({3, 24})->Args({4, 24})
    ->Args({5, 24})->Args({6, 24})->Args({8, 24})
    ->Args({6, 8})->Args({6, 32})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora
