#pragma once
// Run-length coded BMP pixel data (RLE8 and RLE4), expanded a line at a time
// into 32-bit rows, so that a run-length picture passes as rows like any
// other: only its codes are held, never the expanded picture.

#include "core/bitmap/WorkingBitmap.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velmora {

/// The codes of one run-length picture, with where each of its lines starts.
///
/// Hostile codes cannot write outside a row or loop: every code consumes at
/// least two bytes of the finite codes, a run or absolute block that goes
/// beyond the right edge is cut at the edge (the rest of that line stays as
/// it is until an end-of-line code), and a delta or end-of-line that leaves
/// the top line behind ends the picture, as does the end-of-bitmap code or
/// the end of the codes. A code cut off by the end of the codes reads its
/// missing bytes as 0, like the pixel bytes of an uncompressed file that
/// stops short.
class BmpRunLengths {
public:
  /// Takes the codes of a picture of `width` × `height` pixels (at most the
  /// pixel limit, below 2^32 bytes of codes) and walks them once to find
  /// where each line starts. `table` gives the colours of the indices;
  /// indices beyond it show black, as in an indexed picture.
  BmpRunLengths(std::vector<std::uint8_t> codes, bool rle4, const std::vector<PixelColor>& table,
                std::uint64_t width, std::uint64_t height);

  /// Whether the codes reached the end of the top line or said end of
  /// bitmap; when not, the lines from LinesReached() up are filled in.
  bool Complete() const noexcept { return complete_; }
  /// Lines, counted from the bottom, that the codes entered.
  std::uint64_t LinesReached() const noexcept { return linesReached_; }

  /// Expands line `line` (counted from the bottom, the stored order) into
  /// `row`, width × 4 bytes of blue, green, red, 0 that the caller zeroed:
  /// pixels no code reaches stay black with the fourth byte 0.
  void ExpandLine(std::uint64_t line, std::uint8_t* row) const;

private:
  struct LineStart {
    std::uint32_t line;  // counted from the bottom
    std::uint32_t i;     // its first code
    std::uint32_t x;     // the column it is entered at (at most the width)
  };
  std::vector<std::uint8_t> codes_;
  bool rle4_;
  std::array<std::uint32_t, 256> colors_{};
  std::int64_t width_;
  std::vector<LineStart> starts_;  // ascending lines; lines no code reaches have none
  bool complete_ = false;
  std::uint64_t linesReached_ = 0;
};

}  // namespace velmora
