#include "core/bitmap/BitmapCopies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velmora {

double FitScale(QSize full, QSize box) {
  if (full.isEmpty() || box.isEmpty()) return 1.0;
  return std::min({1.0, static_cast<double>(box.width()) / full.width(),
                   static_cast<double>(box.height()) / full.height()});
}

QSize FittedSize(QSize full, QSize box) {
  if (full.isEmpty()) return {0, 0};
  const double s = FitScale(full, box);
  const auto side = [s](int length, int limit) {
    const int fitted = std::max(1, static_cast<int>(std::lround(length * s)));
    return limit > 0 ? std::min(fitted, limit) : fitted;
  };
  return {side(full.width(), box.width()), side(full.height(), box.height())};
}

WorkingBitmap ShrunkCopy(const WorkingBitmap& source, QSize size) {
  const int W = source.Width();
  const int H = source.Height();
  const int w = std::clamp(size.width(), W > 0 ? 1 : 0, W);
  const int h = std::clamp(size.height(), H > 0 ? 1 : 0, H);
  // A picture with alpha keeps it (premultiplied, as the source holds it),
  // so that a view shows what a file with alpha will show.
  const bool alpha = source.BitsPerPixel() == 32 && source.PremultipliedAlpha() && !source.Masks();
  const std::size_t channels = alpha ? 4 : 3;
  WorkingBitmap out;
  out.Create(w, h, alpha ? 32 : 24);
  out.SetTopDown(true);
  out.SetPremultipliedAlpha(alpha);
  if (out.Empty()) return out;

  // Column x of the source adds to new column columnOf[x]; new column i
  // covers source columns [i·W/w, (i+1)·W/w), so the blocks tile the row.
  std::vector<int> columnOf(static_cast<std::size_t>(W));
  std::vector<std::uint64_t> columnPixels(static_cast<std::size_t>(w), 0);
  for (int i = 0; i < w; ++i) {
    const int x0 = static_cast<int>(static_cast<std::int64_t>(i) * W / w);
    const int x1 = static_cast<int>(static_cast<std::int64_t>(i + 1) * W / w);
    for (int x = x0; x < x1; ++x) columnOf[static_cast<std::size_t>(x)] = i;
    columnPixels[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(x1 - x0);
  }
  const int bits = source.BitsPerPixel();
  const bool plain = (bits == 24 || bits == 32) && !source.Masks();
  const std::size_t step = bits == 32 ? 4 : 3;

  std::vector<std::uint64_t> sums(channels * static_cast<std::size_t>(w));
  for (int j = 0; j < h; ++j) {
    const int y0 = static_cast<int>(static_cast<std::int64_t>(j) * H / h);
    const int y1 = static_cast<int>(static_cast<std::int64_t>(j + 1) * H / h);
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = y0; y < y1; ++y) {
      if (plain) {
        const std::uint8_t* p = source.ScanLine(y);
        for (int x = 0; x < W; ++x, p += step) {
          std::uint64_t* s = &sums[channels * static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)])];
          s[0] += p[0];  // blue
          s[1] += p[1];
          s[2] += p[2];
          if (alpha) s[3] += p[3];
        }
      } else {
        for (int x = 0; x < W; ++x) {
          const PixelColor c = source.GetPixel(x, y);
          std::uint64_t* s = &sums[channels * static_cast<std::size_t>(columnOf[static_cast<std::size_t>(x)])];
          s[0] += (c >> 16) & 0xFF;
          s[1] += (c >> 8) & 0xFF;
          s[2] += c & 0xFF;
        }
      }
    }
    std::uint8_t* q = out.ScanLine(j);
    const auto rows = static_cast<std::uint64_t>(y1 - y0);
    for (int i = 0; i < w; ++i) {
      const std::uint64_t n = rows * columnPixels[static_cast<std::size_t>(i)];
      for (std::size_t c = 0; c < channels; ++c)
        *q++ = static_cast<std::uint8_t>((sums[channels * static_cast<std::size_t>(i) + c] + n / 2) / n);
    }
  }
  return out;
}

WorkingBitmap RegionCopy(const WorkingBitmap& source, const QRect& region) {
  const QRect r = region.intersected(QRect(0, 0, source.Width(), source.Height()));
  WorkingBitmap out;
  out.Create(r.width(), r.height(), source.BitsPerPixel() > 0 ? source.BitsPerPixel() : 24);
  out.SetTopDown(true);
  out.SetColorTable(source.ColorTable());
  out.SetMasks(source.Masks());
  out.SetTransparentKey(source.TransparentKey(), source.TransparentIndex());
  out.SetPremultipliedAlpha(source.PremultipliedAlpha());
  out.SetResolution(source.XPelsPerMeter(), source.YPelsPerMeter());
  out.SetCoreFormat(source.CoreFormat());
  out.SetDisplayFormat(source.DisplayFormat());
  if (out.Empty()) return out;

  const int bits = source.BitsPerPixel();
  for (int y = 0; y < r.height(); ++y) {
    const std::uint8_t* from = source.ScanLine(r.top() + y);
    std::uint8_t* to = out.ScanLine(y);
    if (bits >= 8) {
      const std::size_t bytes = static_cast<std::size_t>(bits / 8);
      std::memcpy(to, from + bytes * static_cast<std::size_t>(r.left()), bytes * static_cast<std::size_t>(r.width()));
    } else {
      for (int x = 0; x < r.width(); ++x) out.SetIndex(to, x, source.GetIndex(from, r.left() + x));
    }
  }
  return out;
}

}  // namespace velmora
