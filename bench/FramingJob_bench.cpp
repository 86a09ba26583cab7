// RunFramingJob from file to file for the nine source/destination pairs.
#include "core/job/FramingJob.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>

namespace velmora {
namespace {

// Smooth gradients with fine grain, so that JPEG and deflate work as on photos.

QTemporaryDir& Folder() {
  // Made on the first call and shared by sources and outputs; QTemporaryDir deletes it with its
  // contents when the process ends.
  static QTemporaryDir dir;
  return dir;
}

QString Source(int w, int h, const char* ext) {
  static std::map<QString, QString> made;
  const QString key = QStringLiteral("src-%1x%2.%3").arg(w).arg(h).arg(QString::fromLatin1(ext));
  auto it = made.find(key);
  if (it != made.end()) return it->second;
  const QString path = Folder().filePath(key);
  WorkingBitmap b = test::PhotoLike(w, h);
  // The extension in the path picks the writer; whatever is neither BMP nor PNG is written as
  // JPEG.
  if (PictureKindOf(path) == PictureKind::Bmp) {
    b.SaveToFile(path);
  } else if (PictureKindOf(path) == PictureKind::Png) {
    PngPicture p;
    p.Assign(std::move(b));
    p.SaveToFile(path);
  } else {
    JpegPicture p;
    p.Assign(std::move(b));
    p.SetQuality(92);
    p.SaveToFile(path);
  }
  // Entered only after the save has returned, so an exception on the way leaves no entry for an
  // unwritten file.
  made[key] = path;
  return path;
}

void BM_FramingJob(benchmark::State& state, const char* from, const char* to) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const FrameSettings s{static_cast<std::int32_t>(state.range(2)), 50, 50, LitCorner::UpperLeft, true};
  // Fetched before the loop, so that making the source is not timed.
  const QString src = Source(w, h, from);
  // Named by extension alone, so each run replaces the last output; the src- prefix keeps sources
  // apart.
  const QString dst = Folder().filePath(QStringLiteral("out.%1").arg(QString::fromLatin1(to)));
  for (auto _ : state) benchmark::DoNotOptimize(RunFramingJob(src, dst, s, {}));
  state.counters["MPix"] = static_cast<double>(w) * h / 1e6;
}

// VELMORA_PAIR(jpg, png) registers the case jpg_to_png and passes "jpg" and "png"; the order in
// Args must match range(0) to range(2).
#define VELMORA_PAIR(from, to)                                                                  \
  BENCHMARK_CAPTURE(BM_FramingJob, from##_to_##to, #from, #to)                                   \
      ->ArgNames({"w", "h", "t"})                                                               \
      ->Args({1920, 1080, 8})->Args({1920, 1080, 256})->Args({6000, 4000, 8})->Args({6000, 4000, 256}) \
      ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

VELMORA_PAIR(jpg, jpg)
VELMORA_PAIR(jpg, png)
VELMORA_PAIR(jpg, bmp)
VELMORA_PAIR(png, jpg)
VELMORA_PAIR(png, png)
VELMORA_PAIR(png, bmp)
VELMORA_PAIR(bmp, jpg)
VELMORA_PAIR(bmp, png)
VELMORA_PAIR(bmp, bmp)

}  // namespace
}  // namespace velmora
