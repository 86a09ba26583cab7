#include "core/imagefiles/BmpRunLength.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace velmora {
namespace {

// Index → the four stored bytes (blue, green, red, 0).
std::array<std::uint32_t, 256> RleColors(const std::vector<PixelColor>& table) {
  std::array<std::uint32_t, 256> bgr0{};
  for (std::size_t k = 0; k < table.size() && k < bgr0.size(); ++k) {
    const PixelColor c = table[k];
    bgr0[k] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);  // little-endian B, G, R, 0
  }
  return bgr0;
}

// Where the expansion stands: the next code, the column, the line counted
// from the bottom (the stored order), and whether the end-of-bitmap code
// came.
struct RleCursor {
  std::size_t i = 0;
  std::int64_t x = 0;
  std::int64_t line = 0;
  bool ended = false;
};

// Expands the codes of the cursor's line into `row` (none: only walks them)
// until a code leaves the line, the end-of-bitmap code comes or the codes
// end. A line's pixels depend only on the codes met while on it and the
// column it was entered at, so lines can be expanded one by one.
void ExpandRleLine(std::span<const std::uint8_t> in, bool rle4, const std::array<std::uint32_t, 256>& bgr0,
                   std::int64_t width, RleCursor& c, std::uint8_t* row) {
  const std::size_t size = in.size();
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? in[i] : std::uint8_t{0}; };
  auto put = [&](unsigned index) {
    if (c.x < width && row) std::memcpy(row + 4 * static_cast<std::size_t>(c.x), &bgr0[index], 4);
    ++c.x;
  };
  const std::int64_t line = c.line;
  while (c.line == line && !c.ended && c.i < size) {
    const unsigned count = byte(c.i);
    const unsigned value = byte(c.i + 1);
    c.i += 2;
    if (count > 0) {  // a run of `count` pixels
      if (rle4) {
        const unsigned hi = value >> 4, lo = value & 0x0F;
        for (unsigned k = 0; k < count && c.x < width; ++k) put((k & 1) ? lo : hi);
      } else {
        for (unsigned k = 0; k < count && c.x < width; ++k) put(value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        c.x = 0;
        ++c.line;
        break;
      case 1:  // end of bitmap
        c.ended = true;
        break;
      case 2:  // delta: right and up
        c.x = std::min<std::int64_t>(c.x + byte(c.i), width);  // any column past the edge is the same
        c.line += byte(c.i + 1);
        c.i += 2;
        break;
      default: {  // absolute block of `value` pixels, padded to a 16-bit boundary
        const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
        for (unsigned k = 0; k < value && c.x < width; ++k) {
          if (rle4) {
            const std::uint8_t b = byte(c.i + k / 2);
            put((k & 1) ? (b & 0x0Fu) : (b >> 4));
          } else {
            put(byte(c.i + k));
          }
        }
        c.i += bytes + (bytes & 1);
        break;
      }
    }
  }
}

}  // namespace

BmpRunLengths::BmpRunLengths(std::vector<std::uint8_t> codes, bool rle4, const std::vector<PixelColor>& table,
                             std::uint64_t width, std::uint64_t height)
    : codes_(std::move(codes)), rle4_(rle4), colors_(RleColors(table)), width_(static_cast<std::int64_t>(width)) {
  const auto lines = static_cast<std::int64_t>(height);
  RleCursor c;
  while (c.line < lines && !c.ended && c.i < codes_.size()) {
    // Within the picture (below 2^30 lines and pixels) and the file (below 4 GiB).
    starts_.push_back({static_cast<std::uint32_t>(c.line), static_cast<std::uint32_t>(c.i),
                       static_cast<std::uint32_t>(std::min(c.x, width_))});
    ExpandRleLine(codes_, rle4_, colors_, width_, c, nullptr);
  }
  complete_ = c.ended || c.line >= lines || (c.line == lines - 1 && c.x >= width_);
  linesReached_ = static_cast<std::uint64_t>(c.line);
}

void BmpRunLengths::ExpandLine(std::uint64_t line, std::uint8_t* row) const {
  const auto at = std::lower_bound(starts_.begin(), starts_.end(), line,
                                   [](const LineStart& s, std::uint64_t v) { return s.line < v; });
  if (at == starts_.end() || at->line != line) return;
  RleCursor c{at->i, at->x, at->line, false};
  ExpandRleLine(codes_, rle4_, colors_, width_, c, row);
}

}  // namespace velmora
