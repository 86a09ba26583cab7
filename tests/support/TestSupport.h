#pragma once
// Helpers shared by the tests and the benchmarks: test data, generated
// pictures and whole-file reads and writes.

#include "core/bitmap/WorkingBitmap.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace velmora::test {

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_ASAN 1
#endif
#endif

/// AddressSanitizer maps terabytes of shadow memory, so a build under it
/// cannot cap its address space; it caps its own allocations instead, with
/// the options of kSanitizerCaps.
#ifdef VELMORA_TEST_ASAN
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
#define VELMORA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELMORA_TEST_TSAN 1
#endif
#endif

/// ThreadSanitizer maps terabytes of shadow memory too; its builds run the
/// job, pipeline, preview and command-line tests, not the hostile inputs.
#ifdef VELMORA_TEST_TSAN
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
/// AddressSanitizer's caps for a test of hostile input: no single allocation
/// beyond 1 GiB, and an end to the process once 2 GiB are resident.
constexpr const char* kSanitizerCaps = "max_allocation_size_mb=1024:hard_rss_limit_mb=2048";

/// Caps the calling process (a test process, or a child between fork and
/// exec) at 2 GiB of address space and a minute of processor time, so that a
/// test of a hostile input whose guard has regressed fails (an allocation
/// fails, or the process is ended) instead of filling the machine. Under
/// AddressSanitizer only the time is capped here; see kSanitizerCaps; under
/// ThreadSanitizer only the time.
/// Async-signal-safe: only setrlimit is called.
inline void CapResources() noexcept {
  constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
  constexpr rlim_t kCpuSeconds = 60;
  if (!kAddressSanitizer && !kThreadSanitizer) {
    const rlimit space{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &space);
  }
  const rlimit cpu{kCpuSeconds, kCpuSeconds + 5};
  setrlimit(RLIMIT_CPU, &cpu);
}


#ifdef VELMORA_TEST_DATA
/// Path of a file under tests/data.
inline QString DataFile(const QString& relative) {
  return QStringLiteral(VELMORA_TEST_DATA) + QLatin1Char('/') + relative;
}
#endif

/// A 24-bit picture filled with one colour.
inline WorkingBitmap Uniform24(int w, int h, PixelColor c) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, c);
  return b;
}

/// A 24-bit picture whose colour changes with x and y, so that every pixel
/// of a small picture differs from its neighbours.
inline WorkingBitmap Gradient24(int w, int h) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, MakeColor((x * 5) & 255, (y * 7) & 255, 100));
  return b;
}

/// A picture whose stored bytes are pseudo-random (a linear congruential
/// sequence from `seed`, so every run sees the same picture): incompressible
/// content, the worst case for the coders. Indexed pictures get a full table
/// of distinct colours.
inline WorkingBitmap RandomPicture(int w, int h, int bits = 24, std::uint32_t seed = 1) {
  WorkingBitmap b;
  b.Create(w, h, bits);
  if (bits <= 8) {
    std::vector<PixelColor> table;
    for (int i = 0; i < (1 << bits); ++i) table.push_back(MakeColor(i, (i * 7) & 255, 255 - i));
    b.SetColorTable(table);
  }
  for (std::size_t k = 0; k < b.ImageSize(); ++k) {
    seed = seed * 1664525u + 1013904223u;
    b.Bits()[k] = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

/// A 24-bit picture with smooth gradients and a little grain, so that JPEG
/// and deflate work on it about as they do on a photograph.
inline WorkingBitmap PhotoLike(int w, int h, std::uint32_t seed = 99) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 29) - 4;
      const double u = static_cast<double>(x) / w, v = static_cast<double>(y) / h;
      row[3 * x + 2] = clamp(static_cast<int>(128 + 100 * std::sin(6 * u + 2 * v)) + grain);
      row[3 * x + 1] = clamp(static_cast<int>(128 + 90 * std::cos(4 * v - 3 * u)) + grain);
      row[3 * x + 0] = clamp(static_cast<int>(128 + 80 * std::sin(9 * u * v)) + grain);
    }
  }
  return b;
}

/// The whole content of a file; a null QByteArray when it cannot be read, so
/// that a comparison with expected bytes fails.
inline QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// Writes `bytes` as the whole file; false when that failed.
inline bool WriteFileBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

#ifdef VELMORA_TEST_DATA
/// One line of a regression folder's expected.txt: "<file> ok" (the file
/// loads and survives a write and read) or "<file> error <part of the
/// message>" (a clean refusal whose message holds that part).
struct ExpectedOutcome {
  QString File;
  bool Loads = false;
  QString Reason;
};

/// The outcomes listed in `folder`/expected.txt, in file order; blank lines
/// and lines starting with "#" are skipped.
inline std::vector<ExpectedOutcome> ExpectedOutcomes(const QString& folder) {
  std::vector<ExpectedOutcome> outcomes;
  const QByteArray text = FileBytes(DataFile(folder + QStringLiteral("/expected.txt")));
  for (const QByteArray& raw : text.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    ExpectedOutcome o;
    o.File = line.section(u' ', 0, 0);
    const QString verdict = line.section(u' ', 1, 1);
    o.Loads = verdict == QStringLiteral("ok");
    o.Reason = line.section(u' ', 2);
    outcomes.push_back(o);
  }
  return outcomes;
}
#endif

inline int R(PixelColor c) { return static_cast<int>(c & 0xFF); }
inline int G(PixelColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int B(PixelColor c) { return static_cast<int>((c >> 16) & 0xFF); }

/// MD5, in hex, of the red, green and blue bytes of every pixel as GetPixel
/// shows it, top row first: the form of the decoded digests kept beside a
/// corpus (an independent decoder's output), whatever the picture's layout.
inline std::string PixelDigest(const WorkingBitmap& b) {
  QByteArray rgb;
  rgb.reserve(3 * b.Width() * b.Height());
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const PixelColor c = b.GetPixel(x, y);
      rgb.append(static_cast<char>(R(c)));
      rgb.append(static_cast<char>(G(c)));
      rgb.append(static_cast<char>(B(c)));
    }
  return QCryptographicHash::hash(rgb, QCryptographicHash::Md5).toHex().toStdString();
}
inline PixelColor Gray(int v) { return MakeColor(v, v, v); }

}  // namespace velmora::test
