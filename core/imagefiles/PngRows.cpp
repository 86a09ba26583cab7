#include "core/imagefiles/PngRows.h"

#include <cmath>
#include <cstdlib>

namespace velmora {
namespace {

inline std::uint8_t Add(std::uint8_t x, unsigned y) noexcept { return static_cast<std::uint8_t>(x + y); }

// The Paeth predictor without branches on the data: the first of a, b, c
// (in that order) whose distance to a + b − c is smallest.
inline unsigned Paeth(int a, int b, int c) noexcept {
  int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pb < pa) { pa = pb; a = b; }
  if (pc < pa) a = c;
  return static_cast<unsigned>(a);
}

// One body per pixel width, so that the distance to the left neighbour is a
// constant and the compiler keeps the carried bytes in registers; the
// serial dependency along the row is what limits the speed of Sub, Average
// and Paeth.
template <std::size_t Bpp>
void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  const std::size_t head = length < Bpp ? length : Bpp;
  switch (type) {
    case 1:
      for (std::size_t i = Bpp; i < length; ++i) row[i] = Add(row[i], row[i - Bpp]);
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = Add(row[i], prev[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < head; ++i) row[i] = Add(row[i], prev[i] >> 1);
      for (std::size_t i = Bpp; i < length; ++i)
        row[i] = Add(row[i], (static_cast<unsigned>(row[i - Bpp]) + prev[i]) >> 1);
      break;
    case 4:
      for (std::size_t i = 0; i < head; ++i) row[i] = Add(row[i], prev[i]);  // a = c = 0: predicts b
      for (std::size_t i = Bpp; i < length; ++i) row[i] = Add(row[i], Paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
      break;
    default:
      break;
  }
}

}  // namespace

bool UnfilterPngRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length,
                    std::size_t bpp) noexcept {
  if (type > 4) return false;
  if (type == 0) return true;
  switch (bpp) {
    case 1: Unfilter<1>(type, row, prev, length); break;
    case 2: Unfilter<2>(type, row, prev, length); break;
    case 3: Unfilter<3>(type, row, prev, length); break;
    case 4: Unfilter<4>(type, row, prev, length); break;
    case 6: Unfilter<6>(type, row, prev, length); break;
    case 8: Unfilter<8>(type, row, prev, length); break;
    default: return false;  // no PNG pixel is 5 or 7 bytes wide
  }
  return true;
}

void SubFilterPngRow(const std::uint8_t* row, std::uint8_t* out, std::size_t length, std::size_t bpp) noexcept {
  const std::size_t head = length < bpp ? length : bpp;
  for (std::size_t i = 0; i < head; ++i) out[i] = row[i];
  for (std::size_t i = bpp; i < length; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
}

// Computed in the 80-bit format where the platform has it, the precision in
// which the formula was first evaluated; std::nearbyint under the default
// rounding mode sends halves to the even neighbour.
std::array<std::uint8_t, 256> PngGammaTable(std::uint32_t gama) {
  std::array<std::uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  if (gama == 0) return table;
  const long double exponent = 100000.0L / (2.2L * static_cast<long double>(gama));
  for (int i = 1; i < 256; ++i) {
    const long double v = std::nearbyint(255.0L * std::pow(static_cast<long double>(i) / 255.0L, exponent));
    table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  return table;
}

}  // namespace velmora
