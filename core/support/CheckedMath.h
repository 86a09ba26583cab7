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
  /// Largest picture that passes through as a stream of rows, in pixels: a
  /// stream holds a few rows at a time, so the bound is the formats' own
  /// (JPEG's 65500 and this program's 65535 for PNG on a side) rather than
  /// memory. Pictures held whole keep max_incl_pixels.
  static constexpr std::uint64_t max_incl_streamed_pixels = std::uint64_t{65535} * 65535;
  /// Largest file read into memory, in bytes (4 GiB).
  static constexpr std::uint64_t max_incl_file_bytes = std::uint64_t{4} << 30;

  /// Memory that one picture held whole may take unless the caller gives
  /// another budget, in bytes (1 GiB): its pixels, the file read with them,
  /// the second copy of a quarter turn, the coefficients of a JPEG file of
  /// several scans. A picture must be held whole when its rows cannot be
  /// handed out in order as they are decoded: an interlaced PNG, a photo
  /// turned upright, and every picture loaded whole for the window's preview.
  /// 1 GiB holds a sideways 100-megapixel photo (300 MB) three times over,
  /// while a header of a few bytes can no longer claim the 4 GiB of a 32-bit
  /// picture of max_incl_pixels.
  static constexpr std::uint64_t default_memory_budget_bytes = std::uint64_t{1} << 30;

  /// Pixels that a reader may fill in after the data of a picture ended
  /// early, in any case (2^27, some 134 megapixels); beyond it as many as the
  /// file gave before it ended. A photo cut anywhere, or one of any size cut
  /// in its second half, is still framed with the warning that part of it
  /// was filled in; a file of a few bytes whose header claims gigapixels is
  /// refused once the bound is passed, instead of making up gigabytes.
  static constexpr std::uint64_t max_incl_missing_pixels = std::uint64_t{1} << 27;

  /// Most memory that libjpeg may set aside for decoding one file, in bytes
  /// (1 GiB). A file of one scan (baseline) needs only a few rows of blocks
  /// whatever its size. A file of several scans (progressive, or one scan per
  /// component) is decoded from coefficient arrays that hold the whole
  /// picture, 2 bytes per sample of every component: 3 bytes per pixel at
  /// 4:2:0, 6 at 4:4:4, 2 for gray. 1 GiB holds those of a 179-megapixel
  /// 4:4:4 or a 358-megapixel 4:2:0 picture, beyond the largest camera photos
  /// (150 megapixels, 0.85 GiB even at 4:4:4), while a header of a few bytes
  /// can no longer claim the 3 to 6 GiB of a picture at max_incl_pixels.
  /// It is the default memory budget; a caller's budget takes its place.
  static constexpr std::uint64_t max_incl_jpeg_memory_bytes = default_memory_budget_bytes;
  /// Most scans of one JPEG file, the bound of libjpeg-turbo's TurboJPEG
  /// interface against scan floods (TJFLAG_LIMITSCANS). Ordinary progressive
  /// files have about 10.
  static constexpr int max_incl_jpeg_scans = 500;
  /// Most 8 × 8 blocks that all scans of one JPEG file may walk together
  /// (2^27). Each scan walks every block of its components, even when it
  /// holds no data, so the count of scans alone does not bound the work. This
  /// is sixteen passes over the largest multi-scan picture that
  /// max_incl_jpeg_memory_bytes admits (2^23 blocks) and hundreds over a
  /// photo of ordinary size; the usual progressions make five or six passes.
  static constexpr std::uint64_t max_incl_jpeg_scan_blocks = std::uint64_t{1} << 27;
};

/// Whether `missing` pixels, filled in after the data ended early, stay
/// within the bound for a picture of which the file gave `given` pixels
/// (see ImageLimits::max_incl_missing_pixels).
inline bool MissingPixelsWithinBound(std::uint64_t given, std::uint64_t missing) noexcept {
  return missing <= (given > ImageLimits::max_incl_missing_pixels ? given : ImageLimits::max_incl_missing_pixels);
}

/// Bytes of one BMP-style row: ((width × bits + 31) div 32) × 4, or nothing on overflow.
inline std::optional<std::uint64_t> RowStride(std::uint64_t width, std::uint64_t bitsPerPixel) {
  auto bits = CheckedMul(width, bitsPerPixel);
  if (!bits) return std::nullopt;
  auto padded = CheckedAdd(*bits, 31);
  if (!padded) return std::nullopt;
  return (*padded / 32) * 4;
}

}  // namespace velmora
