// Reading and writing a 6000 × 4000 RGB PNG, each beside its floor: zlib
// alone inflating the same IDAT stream, and zlib alone deflating the same
// filtered rows at the same settings (level 7, window 15, memory level 8),
// both in one call on whole buffers. Targets: reading within 1.3 × the
// inflate floor, writing within 1.1 × the deflate floor.
//
// The picture is photo-like: smooth gradients with a little noise, so that
// deflate works about as hard as on a camera picture.
//
// The deflate on every core: the filtered rows deflated in chunks
// (ChunkedDeflate) on a pool of 1 and of 2 threads (BM_ChunkedDeflate; on 2
// cores the second should be at least 1.8 times as fast), and for more
// threads than the machine has, simulated: each chunk deflated in turn and
// its CPU time taken (the thread's own, so that other programs' load does
// not count), then given out to N threads in order as the pool does; the
// time is that of the thread that ends last (BM_ChunkedDeflateSimulated,
// arguments threads and chunk size in KiB, which also chooses the chunk size
// with the file's size against the one stream). BM_ChunkSize: the real
// pool at several chunk sizes.
//
// The row streams beside the whole-picture forms, through files in a
// temporary folder: LoadFromFile against PngRowSource reading every row in
// bands of 16, SaveToFile against PngRowSink taking the rows in bands of 16.
#include "core/bitmap/RowStream.h"
#include "core/imagefiles/PngDeflate.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngRowStreams.h"
#include "core/support/WorkerPool.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

using Bytes = std::vector<std::uint8_t>;


// Everything the benchmarks share, made once.
struct Fixture {
  PngPicture picture;  // holds the photo for writing
  Bytes file;          // the photo as our writer writes it
  Bytes idat;          // its IDAT data, joined
  Bytes filtered;      // its rows with their filter bytes, as deflate sees them
  QTemporaryDir dir;
  QString path;        // the file, on disk

  Fixture() {
    picture.Assign(test::PhotoLike(kWidth, kHeight));
    picture.Save([&](std::span<const std::uint8_t> s) { file.insert(file.end(), s.begin(), s.end()); });
    for (std::size_t pos = 8; pos + 12 <= file.size();) {
      const std::size_t n = static_cast<std::size_t>(file[pos]) << 24 | static_cast<std::size_t>(file[pos + 1]) << 16 |
                            static_cast<std::size_t>(file[pos + 2]) << 8 | file[pos + 3];
      if (file[pos + 4] == 'I' && file[pos + 5] == 'D' && file[pos + 6] == 'A' && file[pos + 7] == 'T')
        idat.insert(idat.end(), file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                    file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n));
      pos += 12 + n;
    }
    filtered.resize(static_cast<std::size_t>(kHeight) * (1 + 3 * static_cast<std::size_t>(kWidth)));
    uLongf size = static_cast<uLongf>(filtered.size());
    if (uncompress(filtered.data(), &size, idat.data(), static_cast<uLong>(idat.size())) != Z_OK) std::abort();
    path = dir.filePath(QStringLiteral("photo.png"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<qint64>(file.size())) !=
            static_cast<qint64>(file.size()))
      std::abort();
  }
};

const Fixture& Shared() {
  static const Fixture f;
  return f;
}

void Report(benchmark::State& state, const Fixture& f) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.filtered.size()));
  state.counters["file_MB"] = static_cast<double>(f.file.size()) / 1e6;
}

void BM_PngRead(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    PngPicture p;
    p.LoadFromData(f.file, QStringLiteral("photo.png"));
    WorkingBitmap b;
    b.Assign(std::move(p));
    benchmark::DoNotOptimize(b.Bits());
  }
  Report(state, f);
}

void BM_InflateFloor(benchmark::State& state) {
  const Fixture& f = Shared();
  Bytes out(f.filtered.size());
  for (auto _ : state) {
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<Bytef*>(f.idat.data());
    s.avail_in = static_cast<uInt>(f.idat.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    inflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, f);
}

void BM_PngWrite(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    std::size_t written = 0;
    f.picture.Save([&](std::span<const std::uint8_t> s) { written += s.size(); });
    benchmark::DoNotOptimize(written);
  }
  Report(state, f);
}

void BM_DeflateFloor(benchmark::State& state) {
  const Fixture& f = Shared();
  Bytes out(f.filtered.size() + f.filtered.size() / 100 + 1024);
  for (auto _ : state) {
    z_stream s{};
    deflateInit2(&s, PngPicture::kCompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<Bytef*>(f.filtered.data());
    s.avail_in = static_cast<uInt>(f.filtered.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    deflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, f);
}

std::size_t OneStreamBytes(const Fixture& f) {
  static const std::size_t size = [&] {
    uLongf n = compressBound(static_cast<uLong>(f.filtered.size()));
    Bytes out(n);
    z_stream s{};
    deflateInit2(&s, PngPicture::kCompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = const_cast<Bytef*>(f.filtered.data());
    s.avail_in = static_cast<uInt>(f.filtered.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(n);
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) std::abort();
    deflateEnd(&s);
    return static_cast<std::size_t>(s.total_out);
  }();
  return size;
}

std::size_t Chunked(const Fixture& f, const png::DeflateSettings& settings) {
  std::size_t written = 0;
  const png::ChunkedDeflate::Output out = [&](std::span<const std::uint8_t> s) { written += s.size(); };
  png::ChunkedDeflate deflate(out, settings);
  deflate.Write(f.filtered);
  deflate.Finish();
  return written;
}

// Argument: the threads of the pool.
void BM_ChunkedDeflate(benchmark::State& state) {
  const Fixture& f = Shared();
  WorkerPool pool(static_cast<int>(state.range(0)));
  png::DeflateSettings settings;
  settings.Pool = &pool;
  std::size_t size = 0;
  for (auto _ : state) size = Chunked(f, settings);
  Report(state, f);
  state.counters["size_vs_one_stream"] = static_cast<double>(size) / static_cast<double>(OneStreamBytes(f));
}

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Arguments: the threads simulated, the chunk size in KiB.
void BM_ChunkedDeflateSimulated(benchmark::State& state) {
  const Fixture& f = Shared();
  const auto threads = static_cast<std::size_t>(state.range(0));
  const std::size_t chunk = static_cast<std::size_t>(state.range(1)) << 10;
  const std::span<const std::uint8_t> data(f.filtered);
  Bytes out;
  std::size_t size = 0;
  for (auto _ : state) {
    std::vector<double> busyUntil(threads, 0.0);
    size = 2 + 4;  // the zlib header and the Adler-32
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      const std::size_t n = std::min(chunk, data.size() - at);
      const std::size_t d = std::min(at, png::kDeflateWindowBytes);
      const double t0 = ThreadSeconds();
      png::DeflateChunk(out, data.subspan(at, n), data.subspan(at - d, d), at + n == data.size());
      benchmark::DoNotOptimize(adler32(1, data.data() + at, static_cast<uInt>(n)));
      // The next chunk goes to the thread that is free first.
      *std::min_element(busyUntil.begin(), busyUntil.end()) += ThreadSeconds() - t0;
      size += out.size();
    }
    state.SetIterationTime(*std::max_element(busyUntil.begin(), busyUntil.end()));
  }
  Report(state, f);
  state.counters["size_vs_one_stream"] = static_cast<double>(size) / static_cast<double>(OneStreamBytes(f));
}

// Argument: the chunk size in KiB.
void BM_ChunkSize(benchmark::State& state) {
  const Fixture& f = Shared();
  png::DeflateSettings settings;
  settings.ChunkBytes = static_cast<std::size_t>(state.range(0)) << 10;
  std::size_t size = 0;
  for (auto _ : state) size = Chunked(f, settings);
  Report(state, f);
  state.counters["size_vs_one_stream"] = static_cast<double>(size) / static_cast<double>(OneStreamBytes(f));
}

constexpr int kBandRows = 16;

void BM_PngLoadFile(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    PngPicture p;
    p.LoadFromFile(f.path);
    benchmark::DoNotOptimize(p.Bitmap().Bits());
  }
  Report(state, f);
}

void BM_PngSourceRows(benchmark::State& state) {
  const Fixture& f = Shared();
  for (auto _ : state) {
    PngRowSource source(f.path);
    WorkingBitmap band = MakeBand(source.Format().Layout, kBandRows);
    for (int y = 0; y < source.Format().Height; y += kBandRows) {
      source.ReadRows(band, std::min(kBandRows, source.Format().Height - y));
      benchmark::DoNotOptimize(band.Bits());
    }
    source.Finish();
  }
  Report(state, f);
}

void BM_PngSaveFile(benchmark::State& state) {
  const Fixture& f = Shared();
  const QString out = f.dir.filePath(QStringLiteral("saved.png"));
  for (auto _ : state) f.picture.SaveToFile(out);
  Report(state, f);
}

void BM_PngSinkRows(benchmark::State& state) {
  const Fixture& f = Shared();
  const QString out = f.dir.filePath(QStringLiteral("sunk.png"));
  const WorkingBitmap& b = f.picture.Bitmap();
  const RowFormat format = FormatOf(b);
  WorkingBitmap band = MakeBand(format.Layout, kBandRows);
  for (auto _ : state) {
    PngRowSink sink(format, out, PhotoMetadata());
    for (int y = 0; y < format.Height; y += kBandRows) {
      const int n = std::min(kBandRows, format.Height - y);
      for (int i = 0; i < n; ++i) std::memcpy(band.ScanLine(i), b.ScanLine(y + i), b.Stride());
      sink.WriteRows(band, n);
    }
    sink.Finish();
  }
  Report(state, f);
}

BENCHMARK(BM_PngRead)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_InflateFloor)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PngWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DeflateFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ChunkedDeflate)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ChunkedDeflateSimulated)
    ->ArgsProduct({{1, 2, 8}, {1024}})
    ->ArgsProduct({{2, 8}, {256, 512, 2048, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(BM_ChunkSize)->Arg(256)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PngLoadFile)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PngSourceRows)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PngSaveFile)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PngSinkRows)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmora
