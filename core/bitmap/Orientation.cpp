#include "core/bitmap/Orientation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

// Rows of 1 and 4 bits per pixel pack several pixels into a byte and go
// pixel by pixel; every other depth moves whole bytes.
bool Packed(const WorkingBitmap& b) noexcept { return b.BitsPerPixel() < 8; }

void MirrorRows(WorkingBitmap& b) {
  const int w = b.Width();
  if (Packed(b)) {
    std::vector<int> indices(static_cast<std::size_t>(w));
    for (int y = 0; y < b.Height(); ++y) {
      std::uint8_t* row = b.ScanLine(y);
      for (int x = 0; x < w; ++x) indices[static_cast<std::size_t>(x)] = b.GetIndex(row, x);
      for (int x = 0; x < w; ++x) b.SetIndex(row, x, indices[static_cast<std::size_t>(w - 1 - x)]);
    }
    return;
  }
  const std::size_t bytes = static_cast<std::size_t>(b.BitsPerPixel() / 8);
  for (int y = 0; y < b.Height(); ++y) {
    std::uint8_t* left = b.ScanLine(y);
    std::uint8_t* right = left + (static_cast<std::size_t>(w) - 1) * bytes;
    for (; left < right; left += bytes, right -= bytes) std::swap_ranges(left, left + bytes, right);
  }
}

// Exchanges whole stored rows, padding included, so the row order flag stays.
void MirrorColumns(WorkingBitmap& b) {
  const std::size_t stride = b.Stride();
  for (int top = 0, bottom = b.Height() - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(b.ScanLine(top), b.ScanLine(top) + stride, b.ScanLine(bottom));
}

// Where the turned picture's pixel (x, y) comes from in the stored picture of
// `w` × `h` pixels (the turned one is `h` wide and `w` high).
struct QuarterTurn {
  Orientation o;
  int w;
  int h;
  int SourceX(int, int y) const noexcept {
    return o == Orientation::LeftTop || o == Orientation::RightTop ? y : w - 1 - y;
  }
  int SourceY(int x, int) const noexcept {
    return o == Orientation::LeftTop || o == Orientation::LeftBottom ? x : h - 1 - x;
  }
};

// Copies in square tiles, so that the column walks through the stored
// picture stay within the cache.
template <std::size_t Bytes>
void CopyTurned(const WorkingBitmap& from, WorkingBitmap& to, const QuarterTurn& t) {
  constexpr int kTile = 64;
  std::vector<const std::uint8_t*> rows(static_cast<std::size_t>(from.Height()));
  for (int y = 0; y < from.Height(); ++y) rows[static_cast<std::size_t>(y)] = from.ScanLine(y);
  for (int y0 = 0; y0 < to.Height(); y0 += kTile) {
    const int y1 = std::min(to.Height(), y0 + kTile);
    for (int x0 = 0; x0 < to.Width(); x0 += kTile) {
      const int x1 = std::min(to.Width(), x0 + kTile);
      for (int y = y0; y < y1; ++y) {
        std::uint8_t* out = to.ScanLine(y) + static_cast<std::size_t>(x0) * Bytes;
        const std::size_t sx = static_cast<std::size_t>(t.SourceX(x0, y)) * Bytes;
        for (int x = x0; x < x1; ++x, out += Bytes)
          std::memcpy(out, rows[static_cast<std::size_t>(t.SourceY(x, y))] + sx, Bytes);
      }
    }
  }
}

void CopyTurnedIndices(const WorkingBitmap& from, WorkingBitmap& to, const QuarterTurn& t) {
  for (int y = 0; y < to.Height(); ++y) {
    std::uint8_t* out = to.ScanLine(y);
    for (int x = 0; x < to.Width(); ++x)
      to.SetIndex(out, x, from.GetIndex(from.ScanLine(t.SourceY(x, y)), t.SourceX(x, y)));
  }
}

void TurnQuarter(WorkingBitmap& b, Orientation o) {
  WorkingBitmap turned;
  turned.Create(b.Height(), b.Width(), b.BitsPerPixel());
  turned.CopyFormat(b.Layout());
  turned.SetResolution(b.YPelsPerMeter(), b.XPelsPerMeter());
  const QuarterTurn t{o, b.Width(), b.Height()};
  switch (b.BitsPerPixel()) {
    case 8: CopyTurned<1>(b, turned, t); break;
    case 16: CopyTurned<2>(b, turned, t); break;
    case 24: CopyTurned<3>(b, turned, t); break;
    case 32: CopyTurned<4>(b, turned, t); break;
    default: CopyTurnedIndices(b, turned, t); break;
  }
  b = std::move(turned);
}

}  // namespace

void TurnUpright(WorkingBitmap& bitmap, Orientation orientation) {
  if (bitmap.Empty()) return;
  switch (orientation) {
    case Orientation::TopLeft: return;
    case Orientation::TopRight: MirrorRows(bitmap); return;
    case Orientation::BottomRight:
      MirrorRows(bitmap);
      MirrorColumns(bitmap);
      return;
    case Orientation::BottomLeft: MirrorColumns(bitmap); return;
    case Orientation::LeftTop:
    case Orientation::RightTop:
    case Orientation::RightBottom:
    case Orientation::LeftBottom: TurnQuarter(bitmap, orientation); return;
  }
}

namespace {

// Where upright pixel (x, y) lies in a stored picture of w × h pixels: the
// column depends only on y for a quarter turn and only on x otherwise, the
// row the other way round, so a band reads its sources row by row.
struct UprightMap {
  Orientation o;
  int w;
  int h;
  int SourceX(int x, int y) const noexcept {
    switch (o) {
      case Orientation::TopRight: case Orientation::BottomRight: return w - 1 - x;
      case Orientation::LeftTop: case Orientation::RightTop: return y;
      case Orientation::RightBottom: case Orientation::LeftBottom: return w - 1 - y;
      default: return x;
    }
  }
  int SourceY(int x, int y) const noexcept {
    switch (o) {
      case Orientation::BottomRight: case Orientation::BottomLeft: return h - 1 - y;
      case Orientation::LeftTop: case Orientation::LeftBottom: return x;
      case Orientation::RightTop: case Orientation::RightBottom: return h - 1 - x;
      default: return y;
    }
  }
};

template <std::size_t Bytes>
void CopyUprightPixels(const WorkingBitmap& from, const UprightMap& m, int firstRow, int count, WorkingBitmap& band) {
  const int width = band.Width();
  if (!SwapsSides(m.o)) {
    for (int k = 0; k < count; ++k) {
      const int y = firstRow + k;
      const std::uint8_t* in = from.ScanLine(m.SourceY(0, y));
      std::uint8_t* out = band.ScanLine(k);
      if (m.SourceX(0, y) == 0) {
        std::memcpy(out, in, static_cast<std::size_t>(width) * Bytes);
      } else {
        for (int x = 0; x < width; ++x, out += Bytes)
          std::memcpy(out, in + static_cast<std::size_t>(width - 1 - x) * Bytes, Bytes);
      }
    }
    return;
  }
  // A quarter turn: upright column x is stored row SourceY(x), and the
  // band's rows are a run of stored columns, so each stored row is read once
  // per band, a short stretch at a time.
  std::vector<std::size_t> columns(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) columns[static_cast<std::size_t>(k)] = static_cast<std::size_t>(m.SourceX(0, firstRow + k)) * Bytes;
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) rows[static_cast<std::size_t>(k)] = band.ScanLine(k);
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* in = from.ScanLine(m.SourceY(x, firstRow));
    const std::size_t at = static_cast<std::size_t>(x) * Bytes;
    for (std::size_t k = 0; k < columns.size(); ++k) std::memcpy(rows[k] + at, in + columns[k], Bytes);
  }
}

void CopyUprightIndices(const WorkingBitmap& from, const UprightMap& m, int firstRow, int count, WorkingBitmap& band) {
  for (int k = 0; k < count; ++k) {
    const int y = firstRow + k;
    std::uint8_t* out = band.ScanLine(k);
    for (int x = 0; x < band.Width(); ++x)
      band.SetIndex(out, x, from.GetIndex(from.ScanLine(m.SourceY(x, y)), m.SourceX(x, y)));
  }
}

}  // namespace

void CopyUprightRows(const WorkingBitmap& stored, Orientation orientation, int firstRow, int count, WorkingBitmap& band) {
  const UprightMap m{orientation, stored.Width(), stored.Height()};
  switch (stored.BitsPerPixel()) {
    case 8: CopyUprightPixels<1>(stored, m, firstRow, count, band); break;
    case 16: CopyUprightPixels<2>(stored, m, firstRow, count, band); break;
    case 24: CopyUprightPixels<3>(stored, m, firstRow, count, band); break;
    case 32: CopyUprightPixels<4>(stored, m, firstRow, count, band); break;
    default: CopyUprightIndices(stored, m, firstRow, count, band); break;
  }
}

}  // namespace velmora
