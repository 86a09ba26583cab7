#include "core/bitmap/Unpremultiply.h"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

// One division per (colour, alpha) pair instead of one per byte.
const std::uint8_t* UnpremultiplyTable() {
  static const std::vector<std::uint8_t> lookup = [] {
    std::vector<std::uint8_t> t(256 * 256);
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        // c × 255 / a with halves rounded up. A colour byte above its alpha
        // (a pixel write changed the colour but not the alpha) would come out
        // above 255: it is clamped to 255, the brightest the byte can show.
        const unsigned v = (2 * c * 255 + a) / (2 * a);
        t[a * 256 + c] = static_cast<std::uint8_t>(std::min(v, 255u));
      }
    }
    return t;  // row a = 0 stays 0: a fully transparent pixel becomes black
  }();
  return lookup.data();
}

}  // namespace

void UnpremultiplyRow(std::uint8_t* p, std::size_t width) noexcept {
  const std::uint8_t* lookup = UnpremultiplyTable();
  for (std::size_t k = 0; k < 4 * width; k += 4) {
    const std::uint8_t* t = lookup + 256 * static_cast<std::size_t>(p[k + 3]);
    p[k] = t[p[k]];
    p[k + 1] = t[p[k + 1]];
    p[k + 2] = t[p[k + 2]];
  }
}

void UnpremultiplyAlpha(WorkingBitmap& picture) noexcept {
  if (picture.BitsPerPixel() != 32 || picture.Empty()) return;
  for (int y = 0; y < picture.Height(); ++y)
    UnpremultiplyRow(picture.Bits() + static_cast<std::size_t>(y) * picture.Stride(), static_cast<std::size_t>(picture.Width()));
}

}  // namespace velmora
