#include "core/bitmap/WorkingBitmap.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace velmora {
namespace {

TEST(WorkingBitmap, NewIsEmpty) {
  WorkingBitmap b;
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
}

TEST(WorkingBitmap, DirectLayoutsStoreExactly) {
  for (int bits : {24, 32}) {
    WorkingBitmap b;
    b.Create(3, 2, bits);
    b.SetPixel(1, 1, 3302600);  // red 200, green 100, blue 50
    EXPECT_EQ(b.GetPixel(1, 1), 3302600u) << bits;
    EXPECT_EQ(b.GetPixel(0, 0), 0u);
  }
}

TEST(WorkingBitmap, OneBitPicksNearestAndKeepsTable) {
  WorkingBitmap b;
  b.Create(8, 1, 1);
  b.SetColorTable({0x000000, 0xFFFFFF});
  b.SetPixel(0, 0, MakeColor(200, 200, 200));
  b.SetPixel(1, 0, MakeColor(30, 30, 30));
  EXPECT_EQ(b.GetPixel(0, 0), 16777215u);
  EXPECT_EQ(b.GetPixel(1, 0), 0u);
  EXPECT_EQ(b.ColorTable().size(), 2u);
}

TEST(WorkingBitmap, NearestColourTieGoesToFirstEntry) {
  WorkingBitmap b;
  b.Create(2, 1, 8);
  b.SetColorTable({MakeColor(10, 0, 0), MakeColor(0, 10, 0), MakeColor(20, 0, 0)});
  b.SetPixel(0, 0, MakeColor(5, 5, 0));   // equally far from entries 0 and 1
  EXPECT_EQ(b.GetIndex(b.ScanLine(0), 0), 0);
  b.SetPixel(1, 0, MakeColor(15, 0, 0));  // equally far from entries 0 and 2
  EXPECT_EQ(b.GetIndex(b.ScanLine(0), 1), 0);
}

// A colour written into a palette picture with a transparent entry must stay
// visible: the black line of a frame on a picture whose entry 0 is a
// transparent black goes to the opaque black entry, not the first one.
TEST(WorkingBitmap, WrittenColoursNeverTurnTransparent) {
  WorkingBitmap b;
  b.Create(4, 1, 8);
  b.SetColorTable({MakeColor(0, 0, 0), MakeColor(250, 250, 250), MakeColor(0, 0, 0), MakeColor(9, 0, 0)});
  b.SetPixel(0, 0, MakeColor(1, 1, 1));  // before the key: the first entry, as the tie rule says
  EXPECT_EQ(b.GetIndex(b.ScanLine(0), 0), 0);
  b.SetTransparentKey(MakeColor(0, 0, 0), 0);
  b.SetPixel(1, 0, MakeColor(1, 1, 1));
  EXPECT_EQ(b.GetIndex(b.ScanLine(0), 1), 2) << "the opaque black, not the transparent entry";
  b.SetPixel(2, 0, 0);
  EXPECT_EQ(b.GetIndex(b.ScanLine(0), 2), 2);

  WorkingBitmap single;
  single.Create(1, 1, 1);
  single.SetColorTable({MakeColor(0, 0, 0)});
  single.SetTransparentKey(MakeColor(0, 0, 0), 0);
  single.SetPixel(0, 0, MakeColor(200, 0, 0));  // the only entry is all there is
  EXPECT_EQ(single.GetIndex(single.ScanLine(0), 0), 0);
}

TEST(WorkingBitmap, SixteenBitsRoundOnWriteAndReplicateOnRead) {
  struct Case { std::optional<BitFieldMasks> masks; PixelColor written, read; const char* name; };
  const Case cases[] = {
      {std::nullopt, MakeColor(200, 100, 50), MakeColor(198, 99, 49), "5-5-5"},
      {std::nullopt, MakeColor(255, 0, 4), MakeColor(255, 0, 0), "5-5-5 extremes"},
      {BitFieldMasks{0xF800, 0x07E0, 0x001F}, MakeColor(200, 100, 50), MakeColor(198, 101, 49), "5-6-5"},
  };
  for (const auto& k : cases) {
    WorkingBitmap b;
    b.Create(1, 1, 16);
    b.SetMasks(k.masks);
    b.SetPixel(0, 0, k.written);
    EXPECT_EQ(b.GetPixel(0, 0), k.read) << k.name;
  }
}

TEST(WorkingBitmap, ReadsNeverSetTheTopByte) {
  WorkingBitmap b;
  b.Create(4, 1, 32);
  std::fill(b.Bits(), b.Bits() + b.ImageSize(), std::uint8_t{0xFF});
  for (int x = 0; x < 4; ++x) EXPECT_EQ(b.GetPixel(x, 0) >> 24, 0u);
  WorkingBitmap m;
  m.Create(1, 1, 32);
  m.SetMasks(BitFieldMasks{0xFF000000u, 0x00FF0000u, 0x0000FF00u});
  std::fill(m.Bits(), m.Bits() + m.ImageSize(), std::uint8_t{0xFF});
  EXPECT_EQ(m.GetPixel(0, 0), 0xFFFFFFu);
}

TEST(WorkingBitmap, RowOrderFollowsTopDown) {
  WorkingBitmap b;
  b.Create(1, 2, 24);
  b.SetPixel(0, 0, 0x0000FF);
  EXPECT_EQ(b.Bits()[b.Stride() + 2], 0xFF) << "bottom-up: top row stored last";
  b.SetTopDown(true);
  EXPECT_EQ(b.GetPixel(0, 1), 0x0000FFu);
}

TEST(WorkingBitmap, CopyIsIndependent) {
  WorkingBitmap a = test::Uniform24(4, 4, 0x123456);
  WorkingBitmap copy = a;
  a.Release();
  EXPECT_EQ(copy.GetPixel(3, 3), 0x123456u);
  EXPECT_EQ(a.Width(), 0);
}

TEST(WorkingBitmap, MovedFromIsEmpty) {
  WorkingBitmap a = test::Uniform24(4, 4, 0x123456);
  a.SetColorTable({0x1, 0x2});
  WorkingBitmap b = std::move(a);
  EXPECT_EQ(b.GetPixel(3, 3), 0x123456u);
  EXPECT_EQ(a.Width(), 0);  // NOLINT(bugprone-use-after-move): the contract under test
  EXPECT_EQ(a.Height(), 0);
  EXPECT_EQ(a.ImageSize(), 0u);
  EXPECT_TRUE(a.ColorTable().empty());
}

TEST(WorkingBitmap, RefusesHugeAndBadLayouts) {
  WorkingBitmap b;
  EXPECT_THROW(b.Create(65536, 65536, 24), ImageFormatError);
  EXPECT_THROW(b.Create(10, 10, 7), ImageFormatError);
  EXPECT_EQ(b.Width(), 0);
  // A row layout is refused as a row of it would be, before any picture.
  EXPECT_THROW(RowLayout((1 << 30) + 1, 1), ImageFormatError);
  EXPECT_THROW(RowLayout(10, 7), ImageFormatError);
  EXPECT_EQ(RowLayout(10, 1).Stride(), 4u);
  EXPECT_EQ(RowLayout(33, 1).Stride(), 8u);
  EXPECT_EQ(RowLayout(5, 24).Stride(), 16u);
}

// A picture made in the layout of another stores and shows every colour as
// that one does: the layout carries every attribute that pixel access and
// the writers look at.
TEST(WorkingBitmap, APictureMadeInALayoutBehavesAsItsOrigin) {
  struct Case {
    const char* name;
    int bits;
    std::vector<PixelColor> table;
    std::optional<BitFieldMasks> masks;
    std::optional<PixelColor> key;
    std::optional<int> keyIndex;
  };
  const Case cases[] = {
      {"4 bits with a keyed entry", 4, {MakeColor(0, 0, 0), MakeColor(90, 90, 90), MakeColor(90, 90, 90)},
       std::nullopt, MakeColor(90, 90, 90), 1},
      {"16 bits 5-6-5", 16, {}, BitFieldMasks{0xF800u, 0x07E0u, 0x001Fu}, std::nullopt, std::nullopt},
      {"32 bits masked", 32, {}, BitFieldMasks{0x3FF00000u, 0x000FFC00u, 0x000003FFu}, std::nullopt, std::nullopt},
      {"24 bits keyed", 24, {}, std::nullopt, MakeColor(1, 2, 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkingBitmap origin;
    origin.Create(6, 2, c.bits);
    origin.SetColorTable(c.table);
    origin.SetMasks(c.masks);
    origin.SetTransparentKey(c.key, c.keyIndex);
    origin.SetTopDown(true);
    origin.SetResolution(3780, 2835);
    origin.SetCoreFormat(true);

    WorkingBitmap made;
    made.Create(origin.Layout(), 2);
    EXPECT_TRUE(made.Layout() == origin.Layout());
    EXPECT_EQ(made.Stride(), origin.Layout().Stride());
    for (const PixelColor color : {MakeColor(90, 90, 90), MakeColor(1, 2, 3), MakeColor(255, 17, 130)}) {
      origin.SetPixel(3, 1, color);
      made.SetPixel(3, 1, color);
      EXPECT_EQ(made.GetPixel(3, 1), origin.GetPixel(3, 1));
      EXPECT_EQ(std::memcmp(made.ScanLine(1), origin.ScanLine(1), made.Stride()), 0);
    }
  }
}

// A view over rows of a picture is those rows, in either row order: what is
// written through it lands in the picture, its format is the picture's, and
// a copy of it owns its rows.
TEST(WorkingBitmap, RowsOfAPictureAreItsOwnRows) {
  for (const bool topDown : {true, false}) {
    SCOPED_TRACE(topDown ? "top row first" : "bottom row first");
    WorkingBitmap picture;
    picture.Create(5, 7, 8);
    picture.SetColorTable({MakeColor(0, 0, 0), MakeColor(10, 20, 30), MakeColor(200, 100, 50)});
    picture.SetTopDown(topDown);
    picture.SetResolution(3780, 2835);
    for (int y = 0; y < 7; ++y) picture.SetIndex(picture.ScanLine(y), 0, y % 3);

    WorkingBitmap view = WorkingBitmap::RowsOf(picture, 2, 4);
    ASSERT_EQ(view.Height(), 4);
    EXPECT_EQ(view.TopDown(), topDown);
    EXPECT_EQ(view.ColorTable(), picture.ColorTable());
    EXPECT_EQ(view.XPelsPerMeter(), 3780);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(view.ScanLine(k), picture.ScanLine(2 + k)) << k;
      EXPECT_EQ(view.GetPixel(0, k), picture.GetPixel(0, 2 + k)) << k;
    }
    view.SetPixel(4, 3, MakeColor(200, 100, 50));
    EXPECT_EQ(picture.GetPixel(4, 5), MakeColor(200, 100, 50));

    WorkingBitmap copy(view);
    copy.SetPixel(4, 3, MakeColor(0, 0, 0));
    EXPECT_EQ(picture.GetPixel(4, 5), MakeColor(200, 100, 50));
    EXPECT_NE(copy.ScanLine(0), view.ScanLine(0));
  }
  WorkingBitmap picture;
  picture.Create(2, 3, 24);
  EXPECT_THROW(WorkingBitmap::RowsOf(picture, 1, 3), InternalError);
  EXPECT_THROW(WorkingBitmap::RowsOf(picture, 0, 0), InternalError);
}

}  // namespace
}  // namespace velmora
