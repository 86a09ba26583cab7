// JPEG decoding and encoding of a 6000 × 4000 colour photo-like picture,
// beside libjpeg-turbo's own command-line tools with the same settings, timed
// in the same run:
//   decoding  djpeg -dct float (PPM to /dev/null) against LoadFromFile and
//             WorkingBitmap::Assign, as the framing job does it;
//   encoding  cjpeg -dct float -quality 100 -baseline (from a PPM file)
//             against JpegPicture::Assign and SaveToFile at quality 100.
// The tools' figures include starting a process (about a millisecond) and
// reading or writing their PPM files; ours include reading the file, making
// the working bitmap and the atomic write. The tool benchmarks are skipped
// when the tools are missing (Debian: libjpeg-turbo-progs). Run it alone:
// the tools are timed by wall clock, and their processor time is given as
// tool_cpu_ms.
//
// The row streams beside them: the same file read through JpegRowSource in
// bands of 16 rows, the same picture written through JpegRowSink, and the
// two together (a file copied row by row, as the framing job streams it).
// peak_rss_mb is the process's peak so far: meaningful for the first
// benchmark of a run, so run BM_Stream_Pair alone to see what the streams
// hold (the pair never makes the whole picture; its own file is written row
// by row). BM_Stream_ReadFile reads the file named by VELMORA_BENCH_JPEG
// (say, a 30000 × 20000 baseline photo made with cjpeg) and is skipped
// without it.

#include "core/bitmap/RowStream.h"
#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/JpegRowStreams.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <sys/resource.h>
#include <cstdlib>
#include <memory>
#include <string>

namespace velmora {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// Smooth shapes with edges and a little sensor noise: coarse enough that the
// coder's figures resemble those of a photograph, not of noise or of flat
// areas. One row at a time, `seed` carried from row to row.
void PhotoRow(int y, std::uint8_t* p, std::uint32_t& seed) {
  for (int x = 0; x < kWidth; ++x) {
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int>(seed >> 29) - 4;
    const double u = x / 600.0, v = y / 400.0;
    const double sky = 120 + 80 * std::sin(u * 0.7 + v * 0.3);
    const double hill = (y > kHeight / 2 + 300 * std::sin(u)) ? 60 : 0;
    const double ripple = 25 * std::sin(u * 9 + std::cos(v * 7) * 3);
    const auto clamp = [](double c) { return static_cast<std::uint8_t>(std::lround(std::fmin(255, std::fmax(0, c)))); };
    p[3 * x + 0] = clamp(sky + 40 - hill + ripple + noise);       // blue
    p[3 * x + 1] = clamp(sky * 0.8 + hill + ripple * 0.5 + noise); // green
    p[3 * x + 2] = clamp(90 + hill * 1.5 - ripple + noise);       // red
  }
}

WorkingBitmap PhotoLike() {
  WorkingBitmap b;
  b.Create(kWidth, kHeight, 24);
  std::uint32_t seed = 12345;
  for (int y = 0; y < kHeight; ++y) PhotoRow(y, b.ScanLine(y), seed);
  return b;
}

constexpr int kBandRows = 16;

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// The photo at quality 100, written row by row through the sink, so that
// no whole picture is ever made: the file of the streaming benchmarks that
// measure memory.
struct StreamFixture {
  QTemporaryDir dir;
  QString jpegPath = dir.filePath(QStringLiteral("streamed-photo.jpg"));
  QString outPath = dir.filePath(QStringLiteral("copy.jpg"));

  StreamFixture() {
    const PixelLayout layout = RowLayout(kWidth, 24);
    JpegRowSink sink(RowFormat{layout, kHeight}, jpegPath, 100, false, {});
    WorkingBitmap band = MakeBand(layout, kBandRows);
    std::uint32_t seed = 12345;
    for (int y0 = 0; y0 < kHeight; y0 += kBandRows) {
      const int n = std::min(kBandRows, kHeight - y0);
      for (int i = 0; i < n; ++i) PhotoRow(y0 + i, band.ScanLine(i), seed);
      sink.WriteRows(band, n);
    }
    sink.Finish();
  }
};

StreamFixture& SharedStream() {
  static StreamFixture f;
  return f;
}

// Reads every row of `path` through the source; returns the rows read.
std::int64_t ReadAllRows(const QString& path) {
  JpegRowSource source(path);
  source.Start();
  WorkingBitmap band = MakeBand(source.Format().Layout, kBandRows);
  const int height = source.Format().Height;
  for (int y0 = 0; y0 < height; y0 += kBandRows) source.ReadRows(band, std::min(kBandRows, height - y0));
  source.Finish();
  benchmark::DoNotOptimize(band.Bits());
  return height;
}

struct Fixture {
  QTemporaryDir dir;
  WorkingBitmap picture = PhotoLike();
  QString jpegPath = dir.filePath(QStringLiteral("photo.jpg"));
  QString ppmPath = dir.filePath(QStringLiteral("photo.ppm"));
  QString outPath = dir.filePath(QStringLiteral("out.jpg"));
  QString toolOutPath = dir.filePath(QStringLiteral("tool.jpg"));
  bool toolsPresent = std::system("command -v djpeg >/dev/null 2>&1 && command -v cjpeg >/dev/null 2>&1") == 0;

  Fixture() {
    JpegPicture p;
    p.Assign(picture);
    p.SetQuality(100);
    p.SaveToFile(jpegPath);

    QFile ppm(ppmPath);
    if (!ppm.open(QIODevice::WriteOnly)) std::abort();
    ppm.write(QStringLiteral("P6\n%1 %2\n255\n").arg(kWidth).arg(kHeight).toLatin1());
    QByteArray row(kWidth * 3, '\0');
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* s = picture.ScanLine(y);
      for (int x = 0; x < kWidth; ++x) {
        row[3 * x + 0] = static_cast<char>(s[3 * x + 2]);
        row[3 * x + 1] = static_cast<char>(s[3 * x + 1]);
        row[3 * x + 2] = static_cast<char>(s[3 * x + 0]);
      }
      ppm.write(row);
    }
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

double ChildCpuMs() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Times a tool's whole run. Beside the wall time, "tool_cpu_ms" gives the
// tool's own processor time per run, comparable with our CPU column when
// other work shares the machine.
void Run(benchmark::State& state, const std::string& command) {
  if (!Shared().toolsPresent) {
    state.SkipWithError("djpeg / cjpeg not installed");
    return;
  }
  const double before = ChildCpuMs();
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
  state.counters["tool_cpu_ms"] = (ChildCpuMs() - before) / static_cast<double>(state.iterations());
}

void BM_Decode_Velmora(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    JpegPicture p;
    p.LoadFromFile(f.jpegPath);
    WorkingBitmap b;
    b.Assign(std::move(p));
    benchmark::DoNotOptimize(b.Bits());
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void BM_Decode_djpeg(benchmark::State& state) {
  Run(state, "djpeg -dct float -outfile /dev/null '" + Shared().jpegPath.toStdString() + "'");
}

// As the framing job does it: the picture handed over (the working bitmap
// is released right after), encoded at quality 100 and written atomically,
// which includes QSaveFile's flush to the disk.
void BM_Encode_Velmora(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    WorkingBitmap copy = f.picture;
    state.ResumeTiming();
    JpegPicture p;
    p.Assign(std::move(copy));
    p.SetQuality(100);
    p.SaveToFile(f.outPath);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// The coding alone: no file.
void BM_Compress_Velmora(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    WorkingBitmap copy = f.picture;
    state.ResumeTiming();
    JpegPicture p;
    p.Assign(std::move(copy));
    p.SetQuality(100);
    p.Compress();
    benchmark::DoNotOptimize(p.CompressedData().data());
  }
}

void BM_Encode_cjpeg(benchmark::State& state) {
  Fixture& f = Shared();
  Run(state, "cjpeg -dct float -quality 100 -baseline -outfile '" + f.toolOutPath.toStdString() + "' '" +
                 f.ppmPath.toStdString() + "'");
  // Same settings, same samples: the two streams must be the same bytes.
  QFile ours(f.outPath), theirs(f.toolOutPath);
  if (ours.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly))
    state.counters["same_bytes"] = ours.readAll() == theirs.readAll() ? 1 : 0;
}

// The same file as BM_Decode_Velmora, every row read through the source.
void BM_Decode_Stream(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) ReadAllRows(f.jpegPath);
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

// The same picture as BM_Encode_Velmora, handed to the sink in bands (the
// copy into each band is part of the time, as a pipeline produces its
// rows there). same_bytes: the file equals SaveToFile's.
void BM_Encode_Stream(benchmark::State& state) {
  Fixture& f = Shared();
  const QString path = f.dir.filePath(QStringLiteral("stream-out.jpg"));
  const RowFormat format = FormatOf(f.picture);
  for (auto _ : state) {
    JpegRowSink sink(format, path, 100, false, {});
    WorkingBitmap band = MakeBand(format.Layout, kBandRows);
    for (int y0 = 0; y0 < kHeight; y0 += kBandRows) {
      const int n = std::min(kBandRows, kHeight - y0);
      for (int i = 0; i < n; ++i) std::memcpy(band.ScanLine(i), f.picture.ScanLine(y0 + i), f.picture.Stride());
      sink.WriteRows(band, n);
    }
    sink.Finish();
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  QFile ours(f.outPath), streamed(path);
  if (ours.open(QIODevice::ReadOnly) && streamed.open(QIODevice::ReadOnly))
    state.counters["same_bytes"] = ours.readAll() == streamed.readAll() ? 1 : 0;
}

// A 24-megapixel file decoded and encoded again row by row, with no whole
// picture anywhere in the process: run alone for its peak_rss_mb.
void BM_Stream_Pair(benchmark::State& state) {
  StreamFixture& f = SharedStream();
  for (auto _ : state) {
    JpegRowSource source(f.jpegPath);
    source.Start();
    JpegRowSink sink(source.Format(), f.outPath, 100, false, source.Metadata());
    WorkingBitmap band = MakeBand(source.Format().Layout, kBandRows);
    for (int y0 = 0; y0 < kHeight; y0 += kBandRows) {
      const int n = std::min(kBandRows, kHeight - y0);
      source.ReadRows(band, n);
      sink.WriteRows(band, n);
    }
    source.Finish();
    sink.Finish();
  }
  state.counters["peak_rss_mb"] = PeakRssMb();
}

void BM_Stream_ReadFile(benchmark::State& state) {
  const char* path = std::getenv("VELMORA_BENCH_JPEG");
  if (!path) {
    state.SkipWithError("VELMORA_BENCH_JPEG not set");
    return;
  }
  std::int64_t rows = 0;
  for (auto _ : state) rows = ReadAllRows(QString::fromLocal8Bit(path));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_mb"] = PeakRssMb();
}

BENCHMARK(BM_Decode_Velmora)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Decode_djpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Encode_Velmora)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Compress_Velmora)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Encode_cjpeg)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Decode_Stream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Encode_Stream)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Stream_Pair)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Stream_ReadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace velmora
