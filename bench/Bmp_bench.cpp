// Loading and saving a photo-sized BMP (6000 × 4000, 24 bits, 72 MB) beside a
// plain copy of a file of the same size (read into a fresh buffer, written
// out), measured in the same run on the same folder. Reported in bytes per
// second of file.
#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/BmpRowStreams.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

namespace velmora {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// One folder and one source file for the whole run.
struct Files {
  QTemporaryDir dir;
  QString source;
  qint64 size = 0;

  Files() {
    WorkingBitmap b = test::RandomPicture(kWidth, kHeight);
    source = dir.filePath(QStringLiteral("source.bmp"));
    b.SaveToFile(source);
    size = QFile(source).size();
  }
};

Files& Shared() {
  static Files files;
  return files;
}

void BM_LoadBmp(benchmark::State& state) {
  Files& f = Shared();
  for (auto _ : state) {
    WorkingBitmap b;
    b.LoadFromFile(f.source);
    benchmark::DoNotOptimize(b.Bits());
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_LoadBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveBmp(benchmark::State& state) {
  Files& f = Shared();
  WorkingBitmap b;
  b.LoadFromFile(f.source);
  const QString out = f.dir.filePath(QStringLiteral("saved.bmp"));
  for (auto _ : state) b.SaveToFile(out);
  state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_SaveBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor for both: the same bytes read into a fresh buffer and written to
// another file, with no parsing and no atomic replacement.
void BM_PlainFileCopy(benchmark::State& state) {
  Files& f = Shared();
  const QString out = f.dir.filePath(QStringLiteral("copy.bin"));
  for (auto _ : state) {
    QFile in(f.source);
    if (!in.open(QIODevice::ReadOnly)) state.SkipWithError("cannot open the source");
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(f.size));
    qint64 done = 0;
    while (done < f.size) {
      const qint64 got = in.read(buffer.get() + done, f.size - done);
      if (got <= 0) break;
      done += got;
    }
    QFile dst(out);
    if (!dst.open(QIODevice::WriteOnly | QIODevice::Truncate)) state.SkipWithError("cannot create the copy");
    dst.write(buffer.get(), done);
    dst.close();
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_PlainFileCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

// The read half alone: the floor for loading.
void BM_PlainFileRead(benchmark::State& state) {
  Files& f = Shared();
  for (auto _ : state) {
    QFile in(f.source);
    if (!in.open(QIODevice::ReadOnly)) state.SkipWithError("cannot open the source");
    auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(f.size));
    qint64 done = 0;
    while (done < f.size) {
      const qint64 got = in.read(buffer.get() + done, f.size - done);
      if (got <= 0) break;
      done += got;
    }
    benchmark::DoNotOptimize(buffer.get());
  }
  state.SetBytesProcessed(state.iterations() * f.size);
}
BENCHMARK(BM_PlainFileRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora
