/*
 * Reduces or crops a picture while its rows pass once, top row first. Each row class keeps its own
 * count of source rows taken, so bands must arrive in order and without gaps, and a block of rows
 * may span several bands. RowShrinker adds pixels into one row of sums and divides them when the
 * block's last source row has come; RegionRows copies the wanted part of each row that the region
 * crosses. The whole-picture functions feed the same classes a single band, so both routes share
 * one calculation.
 */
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
  // A very thin picture keeps one pixel: 1000 × 1 in a 100 × 100 box has factor 0.1, and its
  // height rounds to 0 and is raised to 1. A limit of 0 or less is not applied.
  const auto side = [s](int length, int limit) {
    const int fitted = std::max(1, static_cast<int>(std::lround(length * s)));
    return limit > 0 ? std::min(fitted, limit) : fitted;
  };
  return {side(full.width(), box.width()), side(full.height(), box.height())};
}

RowShrinker::RowShrinker(const PixelLayout& layout, int height, QSize size)
    : sourceWidth_(layout.Width), sourceHeight_(std::max(height, 0)) {
  const int W = sourceWidth_;
  const int H = W > 0 ? sourceHeight_ : 0;
  sourceHeight_ = H;
  // The lower bound of 1 keeps the divisions by w and h below from dividing by zero; it drops to 0
  // for an empty source, where clamp would otherwise get bounds in the wrong order.
  const int w = std::clamp(size.width(), W > 0 ? 1 : 0, W);
  const int h = std::clamp(size.height(), H > 0 ? 1 : 0, H);
  // A picture with alpha keeps it (premultiplied, as the source holds it),
  // so that a view shows what a file with alpha will show.
  alpha_ = layout.BitsPerPixel == 32 && layout.PremultipliedAlpha && !layout.Masks;
  channels_ = alpha_ ? 4 : 3;
  out_.Create(w, h, alpha_ ? 32 : 24);
  out_.SetTopDown(true);
  out_.SetPremultipliedAlpha(alpha_);
  if (out_.Empty()) return;

  // Column x of the source adds to new column columnOf[x]; new column i
  // covers source columns [i·W/w, (i+1)·W/w), so the blocks tile the row.
  columnOf_.resize(static_cast<std::size_t>(W));
  columnPixels_.assign(static_cast<std::size_t>(w), 0);
  for (int i = 0; i < w; ++i) {
    // The product is 64-bit because i·W can exceed an int. With W = 10 and w = 4 the bounds are 0,
    // 2, 5, 7, 10, so blocks are 2 or 3 wide. As w ≤ W, no block is empty.
    const int x0 = static_cast<int>(static_cast<std::int64_t>(i) * W / w);
    const int x1 = static_cast<int>(static_cast<std::int64_t>(i + 1) * W / w);
    for (int x = x0; x < x1; ++x) columnOf_[static_cast<std::size_t>(x)] = i;
    columnPixels_[static_cast<std::size_t>(i)] = static_cast<std::uint64_t>(x1 - x0);
  }
  sums_.assign(channels_ * static_cast<std::size_t>(w), 0);
  // New row j covers source rows [j·H/h, (j+1)·H/h) in the same way.
  outRowEnd_ = static_cast<int>(std::int64_t{H} / h);
}

void RowShrinker::TakeRows(const WorkingBitmap& band, int count) {
  if (out_.Empty()) return;
  const int bits = band.BitsPerPixel();
  const bool plain = (bits == 24 || bits == 32) && !band.Masks();
  const std::size_t step = bits == 32 ? 4 : 3;
  const std::size_t channels = channels_;
  const int W = sourceWidth_;
  for (int k = 0; k < count && nextSourceRow_ < sourceHeight_; ++k, ++nextSourceRow_) {
    if (plain) {
      const std::uint8_t* p = band.ScanLine(k);
      for (int x = 0; x < W; ++x, p += step) {
        std::uint64_t* s = &sums_[channels * static_cast<std::size_t>(columnOf_[static_cast<std::size_t>(x)])];
        s[0] += p[0];  // blue
        s[1] += p[1];
        s[2] += p[2];
        if (alpha_) s[3] += p[3];
      }
    } else {
      for (int x = 0; x < W; ++x) {
        // PixelColor has red in its low byte, so the shifts put the sums in stored order: blue,
        // green, red. Alpha needs no sum here, since alpha_ is set only for 32-bit layouts without
        // masks, which take the branch above.
        const PixelColor c = band.GetPixel(x, k);
        std::uint64_t* s = &sums_[channels * static_cast<std::size_t>(columnOf_[static_cast<std::size_t>(x)])];
        s[0] += (c >> 16) & 0xFF;
        s[1] += (c >> 8) & 0xFF;
        s[2] += c & 0xFF;
      }
    }
    // As h ≤ H, a source row completes at most one output row, so a single test is enough.
    if (nextSourceRow_ + 1 == outRowEnd_) EmitRow();
  }
}

void RowShrinker::EmitRow() {
  const int H = sourceHeight_;
  const int h = out_.Height();
  const int y0 = static_cast<int>(static_cast<std::int64_t>(outRow_) * H / h);
  std::uint8_t* q = out_.ScanLine(outRow_);
  const auto rows = static_cast<std::uint64_t>(outRowEnd_ - y0);
  for (std::size_t i = 0; i < columnPixels_.size(); ++i) {
    const std::uint64_t n = rows * columnPixels_[i];
    // Adding n / 2 rounds halves up: a sum of 5 over 2 pixels gives (5 + 1) / 2 = 3.
    for (std::size_t c = 0; c < channels_; ++c) *q++ = static_cast<std::uint8_t>((sums_[channels_ * i + c] + n / 2) / n);
  }
  std::fill(sums_.begin(), sums_.end(), 0);
  ++outRow_;
  if (outRow_ < h) outRowEnd_ = static_cast<int>(static_cast<std::int64_t>(outRow_ + 1) * H / h);
}

WorkingBitmap ShrunkCopy(const WorkingBitmap& source, QSize size) {
  RowShrinker shrinker(source.Layout(), source.Height(), size);
  shrinker.TakeRows(source, source.Height());
  return shrinker.TakeResult();
}

RegionRows::RegionRows(const PixelLayout& layout, int height, const QRect& region)
    : region_(region.intersected(QRect(0, 0, layout.Width, std::max(height, 0)))) {
  out_.Create(region_.width(), region_.height(), layout.BitsPerPixel);
  out_.CopyFormat(layout);
  out_.SetTopDown(true);
}

void RegionRows::TakeRows(const WorkingBitmap& band, int count) {
  const QRect r = region_;
  const int bits = band.BitsPerPixel();
  // Rows outside the region are counted too, or later rows would land in the wrong place.
  for (int k = 0; k < count; ++k, ++nextSourceRow_) {
    // QRect::bottom() is the last row inside the region, hence > and not >=.
    if (out_.Empty() || nextSourceRow_ < r.top() || nextSourceRow_ > r.bottom()) continue;
    const std::uint8_t* from = band.ScanLine(k);
    std::uint8_t* to = out_.ScanLine(nextSourceRow_ - r.top());
    if (bits >= 8) {
      const std::size_t bytes = static_cast<std::size_t>(bits / 8);
      std::memcpy(to, from + bytes * static_cast<std::size_t>(r.left()), bytes * static_cast<std::size_t>(r.width()));
    } else {
      // Below 8 bits several pixels share a byte and the region may start in the middle of one, so
      // indices are moved singly.
      for (int x = 0; x < r.width(); ++x) out_.SetIndex(to, x, band.GetIndex(from, r.left() + x));
    }
  }
}

WorkingBitmap RegionCopy(const WorkingBitmap& source, const QRect& region) {
  RegionRows rows(source.Layout(), source.Height(), region);
  rows.TakeRows(source, source.Height());
  return rows.TakeResult();
}

}  // namespace velmora
