#include "core/framing/FrameRenderer.h"

#include "core/support/Errors.h"
#include "core/support/Text.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace velmora {

std::int32_t RingCount(const FrameSettings& settings) {
  return settings.FrameThickness + (settings.BlackBorder ? 1 : 0);
}

// Each line is one rounded operation in the 80-bit format; the order is part
// of the result (i×S÷(100×T) differs for a small share of inputs).
long double ShadeFactor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S) {
  const long double q = static_cast<long double>(i) / static_cast<long double>(T);
  const long double s = static_cast<long double>(S) / 100.0L;
  const long double a = q * s;
  const long double d = static_cast<long double>(D) / 100.0L;
  return d - a;
}

std::int32_t ShadeChannelWithFactor(std::int32_t c, long double f, ShadeDirection direction) {
  const long double m = f * static_cast<long double>(255 - c);
  const long double v = direction == ShadeDirection::Lighten ? m + static_cast<long double>(c)
                                                             : static_cast<long double>(c) - m;
  const auto n = static_cast<std::int64_t>(v);  // truncation toward zero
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
  const long double f = ShadeFactor(i, T, D, S);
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
// table) shades pixels x0..x1 (inclusive) of row y. The passes may visit the
// pixels of one pass in any order: within a pass each pixel is shaded once, so
// only the order of the passes matters (the corner diagonals).

// 24-bit rows: every byte of a run is a channel, and all channels share one table.
class Painter24 {
public:
  Painter24(WorkingBitmap& b, const RingTables& tables) : bitmap_(b), tables_(tables) {}
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    std::uint8_t* p = bitmap_.ScanLine(y) + 3 * static_cast<std::size_t>(x0);
    std::uint8_t* const end = bitmap_.ScanLine(y) + 3 * static_cast<std::size_t>(x1 + 1);
    for (; p != end; ++p) *p = t[*p];
  }

private:
  WorkingBitmap& bitmap_;
  const RingTables& tables_;
};

// Plain 32-bit rows (no masks): three channel bytes and the fourth byte,
// which a premultiplied picture sets to opaque exactly as SetPixel does.
class Painter32 {
public:
  Painter32(WorkingBitmap& b, const RingTables& tables) : bitmap_(b), tables_(tables), opaque_(b.PremultipliedAlpha()) {}
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    std::uint8_t* p = bitmap_.ScanLine(y) + 4 * static_cast<std::size_t>(x0);
    for (int x = x0; x <= x1; ++x, p += 4) {
      p[0] = t[p[0]];
      p[1] = t[p[1]];
      p[2] = t[p[2]];
      if (opaque_) p[3] = 255;
    }
  }

private:
  WorkingBitmap& bitmap_;
  const RingTables& tables_;
  bool opaque_;
};

// Indexed rows: the shade of a pixel depends only on its index, so each
// ring and direction gets a lazily filled index-to-index map (nearest colours
// are looked up once per index and ring instead of once per pixel).
class PainterIndexed {
public:
  PainterIndexed(WorkingBitmap& b, const RingTables& tables)
      : bitmap_(b), tables_(tables), maps_(2 * tables.lighten.size()) {}
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    std::array<std::int16_t, 256>& map = Map(ring, lighten);
    std::uint8_t* row = bitmap_.ScanLine(y);
    for (int x = x0; x <= x1; ++x) {
      const int index = bitmap_.GetIndex(row, x);
      std::int16_t to = map[static_cast<std::size_t>(index)];
      if (to < 0) {
        const auto& palette = bitmap_.ColorTable();
        const PixelColor c = static_cast<std::size_t>(index) < palette.size() ? palette[static_cast<std::size_t>(index)] : 0;
        const ShadeTable& t = tables_.Of(ring, lighten);
        to = static_cast<std::int16_t>(bitmap_.NearestIndex(MakeColor(t[c & 0xFF], t[(c >> 8) & 0xFF], t[(c >> 16) & 0xFF])));
        map[static_cast<std::size_t>(index)] = to;
      }
      bitmap_.SetIndex(row, x, to);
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
  WorkingBitmap& bitmap_;
  const RingTables& tables_;
  std::vector<std::unique_ptr<std::array<std::int16_t, 256>>> maps_;
};

// Every other layout (16 bits, 32 bits with masks): through the pixel
// contract, so each read returns what the previous write stored.
class PainterGeneric {
public:
  PainterGeneric(WorkingBitmap& b, const RingTables& tables) : bitmap_(b), tables_(tables) {}
  void ShadeRun(int y, int x0, int x1, int ring, bool lighten) {
    const ShadeTable& t = tables_.Of(ring, lighten);
    for (int x = x0; x <= x1; ++x) {
      const PixelColor c = bitmap_.GetPixel(x, y);
      bitmap_.SetPixel(x, y, MakeColor(t[c & 0xFF], t[(c >> 8) & 0xFF], t[(c >> 16) & 0xFF]));
    }
  }

private:
  WorkingBitmap& bitmap_;
  const RingTables& tables_;
};

void Report(const ProgressCallback& progress, std::int32_t percent) {
  if (progress) progress(percent);
}

struct Edges {
  bool top, left, bottom, right;  // true: the pass lightens
};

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

}  // namespace

void RenderFrame(WorkingBitmap& bitmap, const FrameSettings& settings, const ProgressCallback& progress) {
  const std::int32_t T = RingCount(settings);
  const int W = bitmap.Width();
  const int H = bitmap.Height();
  if (T < 1 || W < 2 * T || H < 2 * T) throw InternalError("RenderFrame: picture smaller than its frame");

  const LitCorner corner = settings.LightenCorner;
  const bool topLightens = corner == LitCorner::UpperLeft || corner == LitCorner::UpperRight;
  const bool leftLightens = corner == LitCorner::UpperLeft || corner == LitCorner::LowerLeft;
  const bool bottomLightens = corner == LitCorner::LowerLeft || corner == LitCorner::LowerRight;
  const bool rightLightens = corner == LitCorner::UpperRight || corner == LitCorner::LowerRight;

  const RingTables tables(T, settings.FrameDistinctness, settings.FrameSmoothness);
  const Edges edges{topLightens, leftLightens, bottomLightens, rightLightens};
  switch (bitmap.BitsPerPixel()) {
    case 24: { Painter24 p(bitmap, tables); ShadePasses(p, W, H, T, edges, progress); break; }
    case 1: case 4: case 8: { PainterIndexed p(bitmap, tables); ShadePasses(p, W, H, T, edges, progress); break; }
    default:
      if (bitmap.BitsPerPixel() == 32 && !bitmap.Masks()) {
        Painter32 p(bitmap, tables);
        ShadePasses(p, W, H, T, edges, progress);
      } else {
        PainterGeneric p(bitmap, tables);
        ShadePasses(p, W, H, T, edges, progress);
      }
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

}  // namespace velmora
