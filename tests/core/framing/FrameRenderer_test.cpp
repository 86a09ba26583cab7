// The renderer's figures are exact: every case here was worked out by hand
// from the 80-bit sequence and must hold to the last bit.

#include "core/framing/FrameRenderer.h"
#include "core/bitmap/RowStream.h"
#include "core/support/Errors.h"
#include "support/ReferenceRenderer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include <vector>

namespace velmora {
namespace {

using test::Gray;
using test::Uniform24;
constexpr auto L = ShadeDirection::Lighten;
constexpr auto Dk = ShadeDirection::Darken;

struct ChannelCase {
  const char* name;
  int c, i, T, D, S;
  ShadeDirection direction;
  int expected;
};

TEST(ShadeChannel, ExactFigures) {
  const ChannelCase cases[] = {
      {"ring 0 lighten", 200, 0, 9, 50, 50, L, 227},
      {"ring 0 darken", 200, 0, 9, 50, 50, Dk, 172},
      {"innermost ring lighten", 200, 8, 9, 50, 50, L, 203},
      {"innermost ring darken", 200, 8, 9, 50, 50, Dk, 196},
      {"f = 1 lightens to white", 0, 0, 9, 100, 50, L, 255},
      {"f = 1 lightens 127 to white", 127, 0, 9, 100, 50, L, 255},
      {"f = 1 darkens 127 to 0", 127, 0, 9, 100, 50, Dk, 0},
      {"f = 1 darkens 128 to 1", 128, 0, 9, 100, 50, Dk, 1},
      {"f = 0 keeps lighten", 77, 1, 2, 50, 100, L, 77},
      {"f = 0 keeps darken", 77, 1, 2, 50, 100, Dk, 77},
      {"negative f ring 0 lighten", 100, 0, 9, 10, 100, L, 115},
      {"negative f ring 0 darken", 100, 0, 9, 10, 100, Dk, 84},
      {"negative f ring 1 lighten", 100, 1, 9, 10, 100, L, 98},
      {"negative f ring 1 darken", 100, 1, 9, 10, 100, Dk, 101},
      {"negative f ring 8 lighten", 100, 8, 9, 10, 100, L, 0},
      {"negative f ring 8 darken", 100, 8, 9, 10, 100, Dk, 222},
      {"precision: darken gives 7, not 8", 125, 3, 4, 93, 4, Dk, 7},
      {"precision: lighten gives 235, not 234", 5, 2, 3, 98, 9, L, 235},
      {"black lightened by f = 0.5", 0, 0, 9, 50, 50, L, 127},
      {"black darkened stays black", 0, 0, 9, 50, 50, Dk, 0},
  };
  for (const auto& k : cases)
    EXPECT_EQ(ShadeChannel(k.c, k.i, k.T, k.D, k.S, k.direction), k.expected) << k.name;
}

TEST(ShadeChannel, WhiteStaysWhiteEverywhere) {
  for (int T = 1; T <= 257; T += 16)
    for (int i = 0; i < T; ++i)
      for (int D : {1, 50, 100})
        for (int S : {1, 50, 100}) {
          ASSERT_EQ(ShadeChannel(255, i, T, D, S, L), 255);
          ASSERT_EQ(ShadeChannel(255, i, T, D, S, Dk), 255);
        }
}

TEST(ShadeFactor, RingsAndRingCount) {
  EXPECT_EQ(ShadeFactor(0, 9, 50, 50), ExtendedFloat::FromInt(1) / ExtendedFloat::FromInt(2));
  EXPECT_TRUE(ShadeFactor(1, 2, 50, 100).IsZero());
  EXPECT_EQ(RingCount({8, 50, 50, LitCorner::UpperLeft, true}), 9);
  EXPECT_EQ(RingCount({8, 50, 50, LitCorner::UpperLeft, false}), 8);
  EXPECT_EQ(RingCount({256, 50, 50, LitCorner::UpperLeft, true}), 257);
}

// The settings whose every table entry is checked: the extremes of T, D and
// S, their neighbours, the two precision cases, factors that reach zero and
// turn negative, and odd T whose i÷T never ends. (bench/ExtendedProof.cpp
// checks every T from 1 to 257 on a wider grid, and the factors of every D
// and S.)
constexpr int kSampleT[] = {1, 2, 3, 4, 7, 9, 97, 256, 257};
constexpr int kSampleDS[] = {1, 4, 9, 37, 50, 93, 98, 100};

// FNV-1a over the bytes of every sampled table, in the order of the loops
// below. Computed on x86-64, where the renderer's tables (made by the x87
// unit), the software format's tables and the unit's sequence written out
// below agree entry by entry; a processor without the unit, whose renderer
// uses the software format, shows it gives the same bytes by reaching the
// same digest.
constexpr std::uint64_t kSampleTablesDigest = 0x1BBB3D47A3649560u;

#if defined(__x86_64__) || defined(__i386__)
// The sequence written out once more on the x87 unit itself, independently
// of the renderer's code: steps 1 to 5 once per ring, 6 to 9 per channel.
long double FactorOnTheUnit(int i, int T, int D, int S) {
  volatile long double q = static_cast<long double>(i) / static_cast<long double>(T);
  volatile long double s = static_cast<long double>(S) / 100.0L;
  volatile long double a = q * s;
  volatile long double d = static_cast<long double>(D) / 100.0L;
  return d - a;
}
int ShadeOnTheUnit(int c, long double f, bool lighten) {
  volatile long double m = f * static_cast<long double>(255 - c);
  volatile long double v = lighten ? m + static_cast<long double>(c) : static_cast<long double>(c) - m;
  const long long n = static_cast<long long>(v);
  return n < 0 ? 0 : (n > 255 ? 255 : static_cast<int>(n));
}
#endif

TEST(ShadeChannel, TablesAreBitIdenticalToTheSequence) {
  std::uint64_t digest = 0xCBF29CE484222325u;
  std::uint64_t entries = 0;
  for (int T : kSampleT)
    for (int D : kSampleDS)
      for (int S : kSampleDS)
        for (int i = 0; i < T; ++i)
          for (ShadeDirection direction : {L, Dk}) {
#if defined(__x86_64__) || defined(__i386__)
            const long double f = FactorOnTheUnit(i, T, D, S);
#endif
            const auto table = ShadeTableFor(i, T, D, S, direction);
#if defined(__x86_64__) || defined(__i386__)
            ASSERT_EQ(table, SoftwareShadeTableFor(i, T, D, S, direction))
                << "ring " << i << " of " << T << ", D " << D << ", S " << S;
#endif
            for (int c = 0; c < 256; ++c) {
              const std::uint8_t entry = table[static_cast<std::size_t>(c)];
              digest = (digest ^ entry) * 0x100000001B3u;
              ++entries;
#if defined(__x86_64__) || defined(__i386__)
              ASSERT_EQ(entry, ShadeOnTheUnit(c, f, direction == L))
                  << "c " << c << ", ring " << i << " of " << T << ", D " << D << ", S " << S;
#endif
            }
          }
  EXPECT_EQ(digest, kSampleTablesDigest) << std::hex << "0x" << digest << " over " << std::dec << entries << " entries";
  // The per-channel entry point is the same function of the same inputs.
  for (int c = 0; c < 256; c += 5) EXPECT_EQ(ShadeChannel(c, 3, 4, 93, 4, Dk), ShadeTableFor(3, 4, 93, 4, Dk)[static_cast<std::size_t>(c)]);
}

// The worked figures hold for the product's renderer (the row framer over
// the held rows) and for the pass-by-pass reference alike.
using Renderer = void (*)(WorkingBitmap&, const FrameSettings&, const ProgressCallback&);
struct NamedRenderer { const char* name; Renderer render; };
const NamedRenderer kRenderers[] = {{"RenderFrame", RenderFrame}, {"pass by pass", test::RenderFramePassByPass}};

TEST(RenderFrame, FortyByFortyPicture) {
  for (const NamedRenderer& renderer : kRenderers) {
    SCOPED_TRACE(renderer.name);
    WorkingBitmap b = Uniform24(40, 40, MakeColor(200, 100, 50));
    renderer.render(b, {8, 50, 50, LitCorner::UpperLeft, true}, {});
    struct Case { int x, y; PixelColor expected; const char* name; };
    const Case cases[] = {
        {5, 1, MakeColor(224, 168, 141), "top pass once"},
        {1, 1, MakeColor(237, 206, 191), "top then left"},
        {1, 38, MakeColor(210, 129, 90), "left then bottom"},
        {38, 1, MakeColor(210, 129, 90), "top then right"},
        {38, 38, MakeColor(139, 0, 0), "bottom then right"},
        {8, 8, MakeColor(205, 116, 71), "ring 8 diagonal"},
        {9, 9, MakeColor(200, 100, 50), "inside the band"},
        {20, 20, MakeColor(200, 100, 50), "centre"},
    };
    for (const auto& k : cases) EXPECT_EQ(b.GetPixel(k.x, k.y), k.expected) << k.name;
    for (int k = 0; k < 40; ++k) {
      EXPECT_EQ(b.GetPixel(k, 0), 0u);
      EXPECT_EQ(b.GetPixel(k, 39), 0u);
      EXPECT_EQ(b.GetPixel(0, k), 0u);
      EXPECT_EQ(b.GetPixel(39, k), 0u);
    }
  }
}

TEST(RenderFrame, BottomPassThenRightPassAtLowerRight) {
  // Progress 75 comes after the bottom pass and before the right one, so the
  // pixel can be read between the two.
  WorkingBitmap b = Uniform24(40, 40, MakeColor(200, 100, 50));
  PixelColor afterBottom = 0;
  int reads = 0;
  test::RenderFramePassByPass(b, {8, 50, 50, LitCorner::UpperLeft, true}, [&](std::int32_t percent) {
    if (percent == 75) afterBottom = b.GetPixel(38, 38), ++reads;
  });
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(afterBottom, MakeColor(175, 31, 0));
  EXPECT_EQ(b.GetPixel(38, 38), MakeColor(139, 0, 0));
}

TEST(RenderFrame, SmallestPicture) {
  for (const NamedRenderer& renderer : kRenderers) {
    SCOPED_TRACE(renderer.name);
    WorkingBitmap b = Uniform24(2, 2, Gray(100));
    renderer.render(b, {1, 50, 50, LitCorner::UpperLeft, false}, {});
    EXPECT_EQ(b.GetPixel(0, 0), Gray(216));
    EXPECT_EQ(b.GetPixel(1, 0), Gray(138));
    EXPECT_EQ(b.GetPixel(0, 1), Gray(138));
    EXPECT_EQ(b.GetPixel(1, 1), Gray(0));
  }
}

TEST(RenderFrame, SixByFiveUpperRight) {
  for (const NamedRenderer& renderer : kRenderers) {
    SCOPED_TRACE(renderer.name);
    WorkingBitmap b = Uniform24(6, 5, Gray(120));
    renderer.render(b, {2, 40, 30, LitCorner::UpperRight, false}, {});
    const int rows[5][6] = {
        {141, 174, 174, 174, 174, 206},
        {66, 127, 153, 153, 178, 174},
        {66, 86, 120, 120, 153, 174},
        {66, 43, 86, 86, 128, 174},
        {0, 66, 66, 66, 66, 141},
    };
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(b.GetPixel(x, y), Gray(rows[y][x])) << x << ',' << y;
  }
}

TEST(RenderFrame, ProgressOrderAndBlackLineAfterHundred) {
  WorkingBitmap b = Uniform24(20, 20, Gray(100));
  std::vector<int> calls;
  test::RenderFramePassByPass(b, {3, 50, 50, LitCorner::LowerLeft, true}, [&](int p) {
    calls.push_back(p);
    if (p == 100) {
      EXPECT_NE(b.GetPixel(0, 0), 0u) << "black line drawn before progress 100";
    }
  });
  EXPECT_EQ(calls, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(b.GetPixel(0, 0), 0u);
}

TEST(RenderFrame, CallbackErrorStopsTheRun) {
  WorkingBitmap b = Uniform24(20, 20, Gray(100));
  int calls = 0;
  EXPECT_THROW(test::RenderFramePassByPass(b, {3, 50, 50, LitCorner::UpperLeft, true},
                                           [&](int p) { ++calls; if (p == 25) throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
  EXPECT_NE(b.GetPixel(5, 0), Gray(100)) << "top pass done";
  EXPECT_EQ(b.GetPixel(0, 10), Gray(100)) << "left pass not started";
}

// The product's renderer reports as its rows pass: 0 first, then each
// quarter of the rows framed; a callback that throws leaves the rows of the
// quarters after it untouched.
TEST(RenderFrame, ProgressFollowsTheRowsAndAThrowEndsTheRun) {
  const FrameSettings s{3, 50, 50, LitCorner::UpperLeft, true};
  WorkingBitmap framed = Uniform24(20, 40, Gray(100));
  std::vector<int> calls;
  std::vector<PixelColor> lastRowAt;
  RenderFrame(framed, s, [&](int p) {
    calls.push_back(p);
    lastRowAt.push_back(framed.GetPixel(0, 39));
  });
  EXPECT_EQ(calls, (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(lastRowAt, (std::vector<PixelColor>{Gray(100), Gray(100), Gray(100), Gray(100), 0}))
      << "the last row is framed in the last quarter";

  WorkingBitmap stopped = Uniform24(20, 40, Gray(100));
  EXPECT_THROW(RenderFrame(stopped, s, [&](int p) { if (p == 25) throw std::runtime_error("stop"); }),
               std::runtime_error);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 20; ++x)
      ASSERT_EQ(stopped.GetPixel(x, y), y < 10 ? framed.GetPixel(x, y) : Gray(100)) << x << "," << y;
}

TEST(RenderFrame, TooSmallIsAnInternalError) {
  for (const NamedRenderer& renderer : kRenderers) {
    WorkingBitmap b = Uniform24(17, 40, Gray(100));
    EXPECT_THROW(renderer.render(b, {8, 50, 50, LitCorner::UpperLeft, true}, {}), InternalError) << renderer.name;
  }
}

WorkingBitmap Noise(int bits, int w, int h, std::optional<BitFieldMasks> masks = std::nullopt, bool premultiplied = false) {
  WorkingBitmap b;
  b.Create(w, h, bits);
  if (masks) b.SetMasks(masks);
  b.SetPremultipliedAlpha(premultiplied);
  if (bits <= 8) {
    std::vector<PixelColor> table;
    for (int i = 0; i < (1 << bits); ++i) table.push_back(MakeColor((i * 37) & 255, (i * 91 + 7) & 255, (i * 53 + 100) & 255));
    b.SetColorTable(table);
  }
  std::uint32_t seed = 12345;
  for (std::size_t k = 0; k < b.ImageSize(); ++k) {
    seed = seed * 1103515245u + 12345u;
    b.Bits()[k] = static_cast<std::uint8_t>(seed >> 16);
  }
  return b;
}

// Every layout must give what the pixel contract gives: the pass-by-pass
// reference through GetPixel/SetPixel of each pixel.
TEST(RenderFrame, EveryLayoutMatchesThePixelContract) {
  struct Layout { const char* name; int bits; std::optional<BitFieldMasks> masks; bool premultiplied; };
  const Layout layouts[] = {
      {"1 bit", 1, std::nullopt, false},
      {"4 bits", 4, std::nullopt, false},
      {"8 bits", 8, std::nullopt, false},
      {"16 bits 5-5-5", 16, std::nullopt, false},
      {"16 bits 5-6-5", 16, BitFieldMasks{0xF800, 0x07E0, 0x001F}, false},
      {"24 bits", 24, std::nullopt, false},
      {"32 bits", 32, std::nullopt, false},
      {"32 bits premultiplied", 32, std::nullopt, true},
      {"32 bits masks", 32, BitFieldMasks{0x3FF00000, 0x000FFC00, 0x000003FF}, false},
  };
  const FrameSettings settings[] = {
      {8, 50, 50, LitCorner::UpperLeft, true},
      {5, 93, 4, LitCorner::LowerRight, false},
      {3, 10, 100, LitCorner::UpperRight, true},
      {11, 100, 100, LitCorner::LowerLeft, false},
  };
  for (const auto& layout : layouts)
    for (const auto& s : settings) {
      WorkingBitmap fast = Noise(layout.bits, 37, 29, layout.masks, layout.premultiplied);
      WorkingBitmap slow = fast;
      RenderFrame(fast, s, {});
      test::RenderFramePassByPass(slow, s);
      ASSERT_EQ(fast.ImageSize(), slow.ImageSize());
      EXPECT_TRUE(std::equal(fast.Bits(), fast.Bits() + fast.ImageSize(), slow.Bits())) << layout.name << " T=" << RingCount(s);
    }
}


// Framing band by band must leave every byte as the pass-by-pass reference
// does, for every layout, both row orders, bands of any height (a band may
// hold the top and bottom rings at once, or split a ring's rows) and a
// transparent palette entry that the black line must not land on.
TEST(RowFramer, EveryBandSizeGivesTheReferencesBytes) {
  struct Layout { const char* name; int bits; std::optional<BitFieldMasks> masks; bool premultiplied; };
  const Layout layouts[] = {
      {"1 bit", 1, std::nullopt, false},
      {"4 bits", 4, std::nullopt, false},
      {"8 bits", 8, std::nullopt, false},
      {"16 bits 5-6-5", 16, BitFieldMasks{0xF800, 0x07E0, 0x001F}, false},
      {"24 bits", 24, std::nullopt, false},
      {"32 bits premultiplied", 32, std::nullopt, true},
      {"32 bits masks", 32, BitFieldMasks{0x3FF00000, 0x000FFC00, 0x000003FF}, false},
  };
  const FrameSettings settings[] = {
      {8, 50, 50, LitCorner::UpperLeft, true},
      {5, 93, 4, LitCorner::LowerRight, false},
      {14, 10, 100, LitCorner::UpperRight, true},  // 15 rings on 29 rows: the middle row holds both bands' edge
  };
  for (const auto& layout : layouts)
    for (const bool topDown : {false, true})
      for (const auto& s : settings)
        for (const int bandRows : {1, 4, 29, 64}) {
          WorkingBitmap whole = Noise(layout.bits, 37, 30, layout.masks, layout.premultiplied);
          whole.SetTopDown(topDown);
          if (layout.bits == 8) whole.SetTransparentKey(whole.ColorTable()[0], 0);
          const RowFormat format = FormatOf(whole);
          WorkingBitmap banded = whole;
          test::RenderFramePassByPass(whole, s);

          RowFramer framer(format.Layout, format.Height, s);
          WorkingBitmap band = MakeBand(format.Layout, bandRows);
          const std::size_t rowBytes = (static_cast<std::size_t>(whole.Width()) * layout.bits + 7) / 8;
          for (int first = 0; first < format.Height; first += bandRows) {
            const int count = std::min(bandRows, format.Height - first);
            for (int k = 0; k < count; ++k) std::memcpy(band.ScanLine(k), banded.ScanLine(first + k), rowBytes);
            framer.FrameRows(band, first, count);
            for (int k = 0; k < count; ++k)
              ASSERT_EQ(0, std::memcmp(band.ScanLine(k), whole.ScanLine(first + k), rowBytes))
                  << layout.name << (topDown ? " top-down" : " bottom-up") << " T=" << RingCount(s)
                  << " band " << bandRows << " row " << first + k;
          }
        }
}

TEST(RowFramer, TooSmallIsAnInternalError) {
  const PixelLayout layout = Noise(24, 16, 1).Layout();
  EXPECT_THROW(RowFramer(layout, 15, {8, 50, 50, LitCorner::UpperLeft, false}), InternalError);
  EXPECT_NO_THROW(RowFramer(layout, 16, {8, 50, 50, LitCorner::UpperLeft, false}));
}

}  // namespace
}  // namespace velmora
