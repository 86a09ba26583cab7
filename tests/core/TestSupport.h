#pragma once
// Small helpers shared by the core tests.

#include "core/framing/WorkingBitmap.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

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
/// AddressSanitizer's caps for a test of hostile input: no single allocation
/// beyond 1 GiB, and an end to the process once 2 GiB are resident.
constexpr const char* kSanitizerCaps = "max_allocation_size_mb=1024:hard_rss_limit_mb=2048";

/// Caps the calling process (a test process, or a child between fork and
/// exec) at 2 GiB of address space and a minute of processor time, so that a
/// test of a hostile input whose guard has regressed fails (an allocation
/// fails, or the process is ended) instead of filling the machine. Under
/// AddressSanitizer only the time is capped here; see kSanitizerCaps.
/// Async-signal-safe: only setrlimit is called.
inline void CapResources() noexcept {
  constexpr rlim_t kAddressSpace = rlim_t{2} << 30;
  constexpr rlim_t kCpuSeconds = 60;
  if (!kAddressSanitizer) {
    const rlimit space{kAddressSpace, kAddressSpace};
    setrlimit(RLIMIT_AS, &space);
  }
  const rlimit cpu{kCpuSeconds, kCpuSeconds + 5};
  setrlimit(RLIMIT_CPU, &cpu);
}

/// Path of a file under tests/data.
inline QString DataFile(const QString& relative) {
  return QStringLiteral(VELMORA_TEST_DATA) + QLatin1Char('/') + relative;
}

/// A 24-bit picture filled with one colour.
inline WorkingBitmap Uniform24(int w, int h, PixelColor c) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, c);
  return b;
}

inline int R(PixelColor c) { return static_cast<int>(c & 0xFF); }
inline int G(PixelColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int B(PixelColor c) { return static_cast<int>((c >> 16) & 0xFF); }
inline PixelColor Gray(int v) { return MakeColor(v, v, v); }

}  // namespace velmora::test
