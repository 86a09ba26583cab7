#include "core/framing/FrameRenderer.h"

#include "core/support/Errors.h"
#include "core/support/Text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora {

std::int32_t RingCount(const FrameSettings& settings) {
  return settings.FrameThickness + (settings.BlackBorder ? 1 : 0);
}

// Each line is one rounded operation in the 80-bit format; the order is part
// of the result (i×S÷(100×T) differs for a small share of inputs). The format
// is computed in software so that every processor gives the same bits.
ExtendedFloat ShadeFactor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S) {
  const ExtendedFloat hundred = ExtendedFloat::FromInt(100);
  const ExtendedFloat q = ExtendedFloat::FromInt(i) / ExtendedFloat::FromInt(T);
  const ExtendedFloat s = ExtendedFloat::FromInt(S) / hundred;
  const ExtendedFloat a = q * s;
  const ExtendedFloat d = ExtendedFloat::FromInt(D) / hundred;
  return d - a;
}

std::int32_t ShadeChannelWithFactor(std::int32_t c, const ExtendedFloat& f, ShadeDirection direction) {
  const ExtendedFloat m = f * ExtendedFloat::FromInt(255 - c);
  const ExtendedFloat v = direction == ShadeDirection::Lighten ? m + ExtendedFloat::FromInt(c)
                                                               : ExtendedFloat::FromInt(c) - m;
  const std::int64_t n = v.TruncateToInt64();  // toward zero
  return static_cast<std::int32_t>(EnsureRange(n, 0, 255));
}

std::int32_t ShadeChannel(std::int32_t c, std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                          ShadeDirection direction) {
  return ShadeChannelWithFactor(c, ShadeFactor(i, T, D, S), direction);
}

std::array<std::uint8_t, 256> ShadeTableFor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                            ShadeDirection direction) {
  // f depends only on the ring; computing it once per table is exact because
  // it is the same rounded sequence every time.
  const ExtendedFloat f = ShadeFactor(i, T, D, S);
  std::array<std::uint8_t, 256> table{};
  for (std::int32_t c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(ShadeChannelWithFactor(c, f, direction));
  return table;
}

namespace {

// A channel's shade depends only on the ring, the direction and the value, so
// one 256-byte table per ring and direction replaces the arithmetic.
using ShadeTable = std::array<std::uint8_t, 256>;

struct RingTables {
  std::vector<ShadeTable> lighten;
  std::vector<ShadeTable> darken;

  RingTables(std::int32_t T, std::int32_t D, std::int32_t S) {
    lighten.reserve(static_cast<std::size_t>(T));
    darken.reserve(static_cast<std::size_t>(T));
    for (std::int32_t i = 0; i < T; ++i) {
      lighten.push_back(ShadeTableFor(i, T, D, S, ShadeDirection::Lighten));
      darken.push_back(ShadeTableFor(i, T, D, S, ShadeDirection::Darken));
    }
  }
  const ShadeTable& Of(std::int32_t ring, bool lightens) const {
    return (lightens ? lighten : darken)[static_cast<std::size_t>(ring)];
  }
};

// A painter knows how one layout shades a run of pixels: ShadeRun(y, x0, x1,
// ring, lighten) shades pixels x0..x1 (inclusive) of picture row y, which is
// row y − first of the rows it paints (the whole picture, or a band of it).
// The passes may visit the pixels of one pass in any order: within a pass
// each pixel is shaded once, so only the order of the passes matters (the
// corner diagonals).
class Painter {
public:
  explicit Painter(const RingTables& tables) : tables_(tables) {}
  void Target(WorkingBitmap& rows, int first) noexcept {
    rows_ = &rows;
    first_ = first;
  }

protected:
  std::uint8_t* Row(int y) const noexcept { return rows_->ScanLine(y - first_); }
  const RingTables& tables_;
  WorkingBitmap* rows_ = nullptr;
  int first_ = 0;
};

// 24-bit rows: every byte of a run is a channel, and all channels share one table.
class Painter24 : public Painter {
public:
  using Painter::Painter;
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    std::uint8_t* p = Row(y) + 3 * static_cast<std::size_t>(x0);
    std::uint8_t* const end = Row(y) + 3 * static_cast<std::size_t>(x1 + 1);
    for (; p != end; ++p) *p = t[*p];
  }
};

// Plain 32-bit rows (no masks): three channel bytes and the fourth byte,
// which a premultiplied picture sets to opaque exactly as SetPixel does.
class Painter32 : public Painter {
public:
  using Painter::Painter;
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    const bool opaque = rows_->PremultipliedAlpha();
    std::uint8_t* p = Row(y) + 4 * static_cast<std::size_t>(x0);
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = t[p[0]];
      p[1] = t[p[1]];
      p[2] = t[p[2]];
      if (opaque) p[3] = 255;
    }
  }
};

// Indexed rows: the shade of a pixel depends only on its index, so each
// ring and direction gets a lazily filled index-to-index map (nearest colours
// are looked up once per index and ring instead of once per pixel). The maps
// depend only on the colour table, so they hold for every band of a picture.
class PainterIndexed : public Painter {
public:
  explicit PainterIndexed(const RingTables& tables) : Painter(tables), maps_(2 * tables.lighten.size()) {}
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    std::array<std::int16_t, 256>& map = Map(ring, lighten);
    WorkingBitmap& b = *rows_;
    std::uint8_t* row = Row(y);
    for (int x = x0; x <= x1; ++x) {
      const int index = b.GetIndex(row, x);
      std::int16_t to = map[static_cast<std::size_t>(index)];
      if (to < 0) {
        const auto& palette = b.ColorTable();
        const PixelColor c = static_cast<std::size_t>(index) < palette.size() ? palette[static_cast<std::size_t>(index)] : 0;
        const ShadeTable& t = tables_.Of(ring, lighten);
        to = static_cast<std::int16_t>(b.NearestIndex(MakeColor(t[c & 0xFF], t[(c >> 8) & 0xFF], t[(c >> 16) & 0xFF])));
        map[static_cast<std::size_t>(index)] = to;
      }
      b.SetIndex(row, x, to);
    }
  }

private:
  std::array<std::int16_t, 256>& Map(int ring, bool lighten) {
    auto& slot = maps_[2 * static_cast<std::size_t>(ring) + (lighten ? 1 : 0)];
    if (!slot) {
      slot = std::make_unique<std::array<std::int16_t, 256>>();
      slot->fill(-1);
    }
    return *slot;
  }
  std::vector<std::unique_ptr<std::array<std::int16_t, 256>>> maps_;
};

// Every other layout (16 bits, 32 bits with masks): through the pixel
// contract, so each read returns what the previous write stored.
class PainterGeneric : public Painter {
public:
  using Painter::Painter;
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    const int row = y - first_;
    for (int x = x0; x <= x1; ++x) {
      const PixelColor c = rows_->GetPixel(x, row);
      rows_->SetPixel(x, row, MakeColor(t[c & 0xFF], t[(c >> 8) & 0xFF], t[(c >> 16) & 0xFF]));
    }
  }
};

struct Edges {
  bool top, left, bottom, right;  // true: the pass lightens
};

void Report(const ProgressCallback& progress, std::int32_t percent) {
  if (progress) progress(percent);
}

// Which passes lighten, from the lit corner.
Edges EdgesLitFrom(LitCorner corner) {
  return Edges{corner == LitCorner::UpperLeft || corner == LitCorner::UpperRight,
               corner == LitCorner::UpperLeft || corner == LitCorner::LowerLeft,
               corner == LitCorner::LowerLeft || corner == LitCorner::LowerRight,
               corner == LitCorner::UpperRight || corner == LitCorner::LowerRight};
}

template <class P>
void ShadePasses(P& painter, int W, int H, std::int32_t T, const Edges& lit,
                 const ProgressCallback& progress) {
  Report(progress, 0);
  // Top pass: ring i is row i, x = i … W−1−i.
  for (int i = 0; i < T; ++i) painter.ShadeRun(i, i, W - 1 - i, i, lit.top);
  Report(progress, 25);
  // Left pass: ring i is column i, y = i … H−1−i. Walked row by row, which
  // keeps the memory access sequential: row y holds rings 0 … min(y, H−1−y, T−1).
  for (int y = 0; y < H; ++y) {
    const int rings = std::min({y, H - 1 - y, T - 1});
    for (int i = 0; i <= rings; ++i) painter.ShadeRun(y, i, i, i, lit.left);
  }
  Report(progress, 50);
  // Bottom pass: ring i is row H−1−i, x = i … W−1−i.
  for (int i = 0; i < T; ++i) painter.ShadeRun(H - 1 - i, i, W - 1 - i, i, lit.bottom);
  Report(progress, 75);
  // Right pass: ring i is column W−1−i, y = i … H−1−i.
  for (int y = 0; y < H; ++y) {
    const int rings = std::min({y, H - 1 - y, T - 1});
    for (int i = 0; i <= rings; ++i) painter.ShadeRun(y, W - 1 - i, W - 1 - i, i, lit.right);
  }
  Report(progress, 100);
}

// The four passes on one row: each pixel of the row meets them in the order
// the whole-picture passes give it (top, left, bottom, right), which is all
// its value depends on.
template <class P>
void ShadeRow(P& painter, int y, int W, int H, std::int32_t T, const Edges& lit) {
  const int rings = std::min({y, H - 1 - y, T - 1});
  if (y < T) painter.ShadeRun(y, y, W - 1 - y, y, lit.top);
  for (int i = 0; i <= rings; ++i) painter.ShadeRun(y, i, i, i, lit.left);
  if (y >= H - T) {
    const int i = H - 1 - y;
    painter.ShadeRun(y, i, W - 1 - i, i, lit.bottom);
  }
  for (int i = 0; i <= rings; ++i) painter.ShadeRun(y, W - 1 - i, W - 1 - i, i, lit.right);
}

void CheckFits(std::int32_t T, std::int64_t W, std::int64_t H, const char* who) {
  if (T < 1 || W < 2 * std::int64_t{T} || H < 2 * std::int64_t{T})
    throw InternalError(std::string(who) + ": picture smaller than its frame");
}

}  // namespace

void RenderFrame(WorkingBitmap& bitmap, const FrameSettings& settings, const ProgressCallback& progress) {
  const std::int32_t T = RingCount(settings);
  const int W = bitmap.Width();
  const int H = bitmap.Height();
  CheckFits(T, W, H, "RenderFrame");

  const RingTables tables(T, settings.FrameDistinctness, settings.FrameSmoothness);
  const Edges edges = EdgesLitFrom(settings.LightenCorner);
  const auto paint = [&](auto painter) {
    painter.Target(bitmap, 0);
    ShadePasses(painter, W, H, T, edges, progress);
  };
  switch (bitmap.BitsPerPixel()) {
    case 24: paint(Painter24(tables)); break;
    case 1: case 4: case 8: paint(PainterIndexed(tables)); break;
    default:
      if (bitmap.BitsPerPixel() == 32 && !bitmap.Masks()) paint(Painter32(tables));
      else paint(PainterGeneric(tables));
      break;
  }

  if (settings.BlackBorder) {
    for (int x = 0; x < W; ++x) {
      bitmap.SetPixel(x, 0, 0);
      bitmap.SetPixel(x, H - 1, 0);
    }
    for (int y = 0; y < H; ++y) {
      bitmap.SetPixel(0, y, 0);
      bitmap.SetPixel(W - 1, y, 0);
    }
  }
}

struct RowFramer::Impl {
  Impl(const WorkingBitmap& pattern, int rows, const FrameSettings& settings)
      : width(pattern.Width()), height(rows), rings(RingCount(settings)), edges(EdgesLitFrom(settings.LightenCorner)),
        blackLine(settings.BlackBorder), tables(rings, settings.FrameDistinctness, settings.FrameSmoothness) {
    switch (pattern.BitsPerPixel()) {
      case 24: painter.emplace<Painter24>(tables); break;
      case 1: case 4: case 8: painter.emplace<PainterIndexed>(tables); break;
      default:
        if (pattern.BitsPerPixel() == 32 && !pattern.Masks()) painter.emplace<Painter32>(tables);
        else painter.emplace<PainterGeneric>(tables);
        break;
    }
  }
  int width;
  int height;
  std::int32_t rings;
  Edges edges;
  bool blackLine;
  RingTables tables;
  std::variant<std::monostate, Painter24, Painter32, PainterIndexed, PainterGeneric> painter;
};

RowFramer::RowFramer(const WorkingBitmap& pattern, int height, const FrameSettings& settings) {
  CheckFits(RingCount(settings), pattern.Width(), height, "RowFramer");
  impl_ = std::make_unique<Impl>(pattern, height, settings);
}

RowFramer::~RowFramer() = default;

void RowFramer::FrameRows(WorkingBitmap& band, int firstRow, int count) {
  Impl& f = *impl_;
  std::visit(
      [&](auto& painter) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(painter)>, std::monostate>) {
          painter.Target(band, firstRow);
          for (int y = firstRow; y < firstRow + count; ++y) ShadeRow(painter, y, f.width, f.height, f.rings, f.edges);
        }
      },
      f.painter);
  if (!f.blackLine) return;
  for (int k = 0; k < count; ++k) {
    const int y = firstRow + k;
    if (y == 0 || y == f.height - 1) {
      for (int x = 0; x < f.width; ++x) band.SetPixel(x, k, 0);
    } else {
      band.SetPixel(0, k, 0);
      band.SetPixel(f.width - 1, k, 0);
    }
  }
}

}  // namespace velmora
