#include "core/framing/FrameRenderer.h"

#include "core/support/Errors.h"
#include "core/support/Text.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace velmora {

std::int32_t RingCount(const FrameSettings& settings) {
  return settings.FrameThickness + (settings.BlackBorder ? 1 : 0);
}

namespace {

// The sequence is written once, for any type that computes the 80-bit format
// exactly: ExtendedFloat everywhere, or the x87 unit's `long double`.
ExtendedFloat Exact(std::int32_t n, const ExtendedFloat*) { return ExtendedFloat::FromInt(n); }
std::int64_t TruncateTowardZero(const ExtendedFloat& v) { return v.TruncateToInt64(); }

#if (defined(__x86_64__) || defined(__i386__)) && !defined(__FAST_MATH__)
// On x86 `long double` is the x87 format and the unit computes it about ten
// times faster than ExtendedFloat, which the tables of a thick frame notice
// (about 3 ms for 257 rings against 0.3 ms). The two give the same bits
// (tests, bench/ExtendedProof.cpp) as long as the unit rounds to 64
// significand bits: Linux sets it so, but some systems set the x87 control
// word to 53 bits, and a build may make `long double` another format; both
// are checked, and then the software format is used instead.
constexpr bool kLongDoubleIsX87 = std::numeric_limits<long double>::digits == 64;
long double Exact(std::int32_t n, const long double*) { return static_cast<long double>(n); }
std::int64_t TruncateTowardZero(long double v) { return static_cast<std::int64_t>(v); }

bool UnitRoundsTo64Bits() {
  volatile long double one = 1.0L;
  volatile long double lastBit = one / 9223372036854775808.0L;  // 2^−63
  return one + lastBit != one;
}
#endif

// Each line is one rounded operation in the 80-bit format; the order is part
// of the result (i×S÷(100×T) differs for a small share of inputs).
template <class Float>
Float FactorIn(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S) {
  const Float* const as = nullptr;
  const Float hundred = Exact(100, as);
  const Float q = Exact(i, as) / Exact(T, as);
  const Float s = Exact(S, as) / hundred;
  const Float a = q * s;
  const Float d = Exact(D, as) / hundred;
  return d - a;
}

template <class Float>
std::int32_t ShadeIn(std::int32_t c, const Float& f, ShadeDirection direction) {
  const Float* const as = nullptr;
  const Float m = f * Exact(255 - c, as);
  const Float v = direction == ShadeDirection::Lighten ? m + Exact(c, as) : Exact(c, as) - m;
  return static_cast<std::int32_t>(EnsureRange(TruncateTowardZero(v), 0, 255));
}

template <class Float>
std::array<std::uint8_t, 256> TableIn(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                      ShadeDirection direction) {
  // f depends only on the ring; computing it once per table is exact because
  // it is the same rounded sequence every time.
  const Float f = FactorIn<Float>(i, T, D, S);
  std::array<std::uint8_t, 256> table{};
  for (std::int32_t c = 0; c < 256; ++c)
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(ShadeIn(c, f, direction));
  return table;
}

}  // namespace

ExtendedFloat ShadeFactor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S) {
  return FactorIn<ExtendedFloat>(i, T, D, S);
}

std::int32_t ShadeChannelWithFactor(std::int32_t c, const ExtendedFloat& f, ShadeDirection direction) {
  return ShadeIn(c, f, direction);
}

std::int32_t ShadeChannel(std::int32_t c, std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                          ShadeDirection direction) {
  return ShadeChannelWithFactor(c, ShadeFactor(i, T, D, S), direction);
}

std::array<std::uint8_t, 256> ShadeTableFor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                            ShadeDirection direction) {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__FAST_MATH__)
  if constexpr (kLongDoubleIsX87) {
    static const bool unitIsExact = UnitRoundsTo64Bits();
    if (unitIsExact) return TableIn<long double>(i, T, D, S, direction);
  }
#endif
  return TableIn<ExtendedFloat>(i, T, D, S, direction);
}

std::array<std::uint8_t, 256> SoftwareShadeTableFor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                                    ShadeDirection direction) {
  return TableIn<ExtendedFloat>(i, T, D, S, direction);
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

// Which passes lighten, from the lit corner.
Edges EdgesLitFrom(LitCorner corner) {
  return Edges{corner == LitCorner::UpperLeft || corner == LitCorner::UpperRight,
               corner == LitCorner::UpperLeft || corner == LitCorner::LowerLeft,
               corner == LitCorner::LowerLeft || corner == LitCorner::LowerRight,
               corner == LitCorner::UpperRight || corner == LitCorner::LowerRight};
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

struct RowFramer::Impl {
  Impl(const PixelLayout& layout, int rows, const FrameSettings& settings)
      : width(layout.Width), height(rows), rings(RingCount(settings)), edges(EdgesLitFrom(settings.LightenCorner)),
        blackLine(settings.BlackBorder), tables(rings, settings.FrameDistinctness, settings.FrameSmoothness) {
    switch (layout.BitsPerPixel) {
      case 24: painter.emplace<Painter24>(tables); break;
      case 1: case 4: case 8: painter.emplace<PainterIndexed>(tables); break;
      default:
        if (layout.BitsPerPixel == 32 && !layout.Masks) painter.emplace<Painter32>(tables);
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

RowFramer::RowFramer(const PixelLayout& layout, int height, const FrameSettings& settings) {
  CheckFits(RingCount(settings), layout.Width, height, "RowFramer");
  impl_ = std::make_unique<Impl>(layout, height, settings);
}

RowFramer::~RowFramer() = default;

void RowFramer::FrameRows(WorkingBitmap& band, int firstRow, int count) { Frame(band, firstRow, firstRow, count); }

void RowFramer::FrameHeldRows(WorkingBitmap& picture, int firstRow, int count) { Frame(picture, 0, firstRow, count); }

void RowFramer::Frame(WorkingBitmap& rows, int rowsFirst, int firstRow, int count) {
  Impl& f = *impl_;
  std::visit(
      [&](auto& painter) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(painter)>, std::monostate>) {
          painter.Target(rows, rowsFirst);
          for (int y = firstRow; y < firstRow + count; ++y) ShadeRow(painter, y, f.width, f.height, f.rings, f.edges);
        }
      },
      f.painter);
  if (!f.blackLine) return;
  for (int y = firstRow; y < firstRow + count; ++y) {
    const int k = y - rowsFirst;
    if (y == 0 || y == f.height - 1) {
      for (int x = 0; x < f.width; ++x) rows.SetPixel(x, k, 0);
    } else {
      rows.SetPixel(0, k, 0);
      rows.SetPixel(f.width - 1, k, 0);
    }
  }
}

namespace {

// Rows of a held picture framed at a time: the painters' tables and the rows
// stay in the caches.
constexpr std::size_t kHeldBandBytes = std::size_t{1} << 20;

}  // namespace

void RenderFrame(WorkingBitmap& bitmap, const FrameSettings& settings, const ProgressCallback& progress) {
  const int H = bitmap.Height();
  RowFramer framer(bitmap.Layout(), H, settings);  // refuses a picture smaller than its frame
  const auto report = [&](std::int32_t percent) {
    if (progress) progress(percent);
  };
  const int bandRows =
      static_cast<int>(std::clamp<std::size_t>(kHeldBandBytes / std::max<std::size_t>(bitmap.Stride(), 1), 1,
                                               static_cast<std::size_t>(std::max(H, 1))));
  report(0);
  for (int quarter = 0; quarter < 4; ++quarter) {
    const int end = static_cast<int>(static_cast<std::int64_t>(H) * (quarter + 1) / 4);
    for (int y = static_cast<int>(static_cast<std::int64_t>(H) * quarter / 4); y < end; y += bandRows)
      framer.FrameHeldRows(bitmap, y, std::min(bandRows, end - y));
    report(25 * (quarter + 1));
  }
}

}  // namespace velmora
