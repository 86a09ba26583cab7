#include "core/imagefiles/PngFilters.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace velmora {
namespace {

inline std::uint8_t Add(unsigned x, unsigned y) noexcept { return static_cast<std::uint8_t>(x + y); }

// The Paeth predictor: the first of a, b, c (in that order) nearest to
// a + b − c. Selected with masks rather than branches, which random-looking
// photo data would mispredict half the time.
inline unsigned Paeth(unsigned a, unsigned b, unsigned c) noexcept {
  const int p = static_cast<int>(b) - static_cast<int>(c);  // pa = |p|
  const int q = static_cast<int>(a) - static_cast<int>(c);  // pb = |q|
  const int pa = std::abs(p), pb = std::abs(q), pc = std::abs(p + q);
  const int takeB = -static_cast<int>(pb < pa);
  const unsigned ab = a ^ ((a ^ b) & static_cast<unsigned>(takeB));
  const int nearest = pa ^ ((pa ^ pb) & takeB);
  const unsigned takeC = 0u - static_cast<unsigned>(pc < nearest);
  return ab ^ ((ab ^ c) & takeC);
}

// Undoes a filter whose predictor depends on the byte a pixel to the left (a),
// the byte above (b) and the byte above-left (c). The left and above-left
// pixels are carried in variables, one per byte of the pixel (the fold over J
// unrolls them), instead of being read back from the bytes just stored: that
// store-then-load would sit on the serial chain that runs along the row.
template <std::size_t Bpp, class Predict, std::size_t... J>
void UnfilterCarried(std::uint8_t* row, const std::uint8_t* prev, std::size_t length, Predict predict,
                     std::index_sequence<J...>) noexcept {
  if (length < Bpp) {
    for (std::size_t i = 0; i < length; ++i) row[i] = Add(row[i], predict(0u, prev[i], 0u));
    return;
  }
  unsigned a[Bpp];
  unsigned c[Bpp];
  ((a[J] = row[J] = Add(row[J], predict(0u, prev[J], 0u)), c[J] = prev[J]), ...);
  std::size_t i = Bpp;
  for (; i + Bpp <= length; i += Bpp) {
    ((a[J] = row[i + J] = Add(row[i + J], predict(a[J], prev[i + J], c[J])), c[J] = prev[i + J]), ...);
  }
  for (; i < length; ++i) row[i] = Add(row[i], predict(row[i - Bpp], prev[i], prev[i - Bpp]));  // a part pixel
}

template <std::size_t Bpp>
void Unfilter(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t length) noexcept {
  constexpr auto pixel = std::make_index_sequence<Bpp>();
  switch (type) {
    case 1:
      UnfilterCarried<Bpp>(row, prev, length, [](unsigned a, unsigned, unsigned) { return a; }, pixel);
      break;
    case 2:
      for (std::size_t i = 0; i < length; ++i) row[i] = Add(row[i], prev[i]);
      break;
    case 3:
      UnfilterCarried<Bpp>(row, prev, length, [](unsigned a, unsigned b, unsigned) { return (a + b) >> 1; }, pixel);
      break;
    case 4:
      UnfilterCarried<Bpp>(row, prev, length, [](unsigned a, unsigned b, unsigned c) { return Paeth(a, b, c); }, pixel);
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

void UnfilterSubRgbToBgr(std::uint8_t* row, std::size_t pixels, std::uint8_t* bgr) noexcept {
  unsigned r = 0, g = 0, b = 0;
  for (std::size_t k = 0; k < pixels; ++k, row += 3, bgr += 3) {
    r = row[0] = Add(r, row[0]);
    g = row[1] = Add(g, row[1]);
    b = row[2] = Add(b, row[2]);
    bgr[0] = static_cast<std::uint8_t>(b);
    bgr[1] = static_cast<std::uint8_t>(g);
    bgr[2] = static_cast<std::uint8_t>(r);
  }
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
