#pragma once
// Size arithmetic for values that come from files. Every stride, buffer size,
// offset-plus-length and pixel count computed from a header goes through these,
// so a hostile header is refused instead of wrapping around.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velmora {

/// a × b, or nothing when the product does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

/// a + b, or nothing when the sum does not fit in 64 bits.
inline std::optional<std::uint64_t> CheckedAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

/// Limits that every reader checks against its header before allocating.
/// Names say whether the bound is inclusive.
struct ImageLimits {
  /// Largest picture any reader accepts, in pixels (2^30).
  static constexpr std::uint64_t max_incl_pixels = std::uint64_t{1} << 30;
  /// Largest file read into memory, in bytes (4 GiB).
  static constexpr std::uint64_t max_incl_file_bytes = std::uint64_t{4} << 30;
};

/// Bytes of one BMP-style row: ((width × bits + 31) div 32) × 4, or nothing on overflow.
inline std::optional<std::uint64_t> RowStride(std::uint64_t width, std::uint64_t bitsPerPixel) {
  auto bits = CheckedMul(width, bitsPerPixel);
  if (!bits) return std::nullopt;
  auto padded = CheckedAdd(*bits, 31);
  if (!padded) return std::nullopt;
  return (*padded / 32) * 4;
}

}  // namespace velmora
