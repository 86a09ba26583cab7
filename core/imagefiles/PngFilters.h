#pragma once
// The small pure pieces of PNG coding that PngPicture builds on: the row
// filters, the Adam7 pass geometry and the gamma table. Kept apart so that
// each can be checked against a table of known results.

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

/// The five row filter types of the PNG standard.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

/// Undoes filter `type` on `row` in place.
///
/// `prev` is the previous row of the same pass, already unfiltered, and must
/// not overlap `row`; for the first row of a pass it is all zero. Both hold
/// `length` bytes. `bpp` is the distance in bytes to the corresponding byte of
/// the pixel to the left (bytes per pixel, at least 1), 1 ≤ bpp ≤ 8.
/// Returns false and leaves `row` unchanged when `type` is not 0 to 4.
bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                    std::size_t bpp) noexcept;

/// Undoes the Sub filter on a row of `pixels` 8-bit RGB pixels in place and
/// also writes them, as blue, green, red, to `bgr` (which must not overlap
/// `row`): one pass instead of unfiltering and then reordering, which matters
/// for large pictures, whose rows are this program's own Sub-filtered ones.
void UnfilterSubRgbToBgr(std::uint8_t* row, std::size_t pixels, std::uint8_t* bgr) noexcept;

/// Applies the Sub filter: out[i] = row[i] − row[i − bpp] (modulo 256, with
/// bytes left of the row taken as 0). `out` and `row` must not overlap.
void SubFilterPngRow(const std::uint8_t* row, std::uint8_t* out, std::size_t length, std::size_t bpp) noexcept;

/// Where one Adam7 pass starts and how far apart its pixels lie.
struct Adam7Pass {
  int x0, y0, dx, dy;
  /// Columns of this pass in a picture `width` pixels wide (0 when it has none).
  std::uint32_t Columns(std::uint32_t width) const noexcept { return Count(width, x0, dx); }
  /// Rows of this pass in a picture `height` pixels high (0 when it has none).
  std::uint32_t Rows(std::uint32_t height) const noexcept { return Count(height, y0, dy); }

private:
  static std::uint32_t Count(std::uint32_t size, int start, int step) noexcept {
    const auto s = static_cast<std::uint32_t>(start);
    const auto d = static_cast<std::uint32_t>(step);
    return size > s ? (size - s + d - 1) / d : 0;
  }
};

inline constexpr std::array<Adam7Pass, 7> kAdam7Passes{{
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
}};

/// The gamma table that a gAMA chunk with value `gama` (the file's gamma
/// times 100000) gives: entry i = 255 × (i / 255)^(100000 / (2.2 × gama)),
/// rounded to the nearest integer with halves going to the even one.
/// gama 0 gives the identity, as does a file without gAMA.
std::array<std::uint8_t, 256> PngGammaTable(std::uint32_t gama);

}  // namespace velmora
