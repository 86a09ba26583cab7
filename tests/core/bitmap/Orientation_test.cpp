// Turning pictures upright: every orientation at every depth, checked against
// where the tag's definition puts the stored rows and columns.

#include "core/bitmap/Orientation.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// Where the stored picture's first row and first column lie as the picture
// is seen, in the words of the TIFF definition of each value.
struct Placement {
  Orientation o;
  const char* name;
  bool rowIsColumn;    // the stored rows run down the picture seen (5 to 8)
  bool rowAtFarSide;   // the first stored row is the bottom row, or the right column
  bool columnAtFarSide;  // the first stored column is the right column, or the bottom row
};
constexpr Placement kPlacements[] = {
    {Orientation::TopLeft, "1 row 0 top, column 0 left", false, false, false},
    {Orientation::TopRight, "2 row 0 top, column 0 right", false, false, true},
    {Orientation::BottomRight, "3 row 0 bottom, column 0 right", false, true, true},
    {Orientation::BottomLeft, "4 row 0 bottom, column 0 left", false, true, false},
    {Orientation::LeftTop, "5 row 0 left, column 0 top", true, false, false},
    {Orientation::RightTop, "6 row 0 right, column 0 top", true, true, false},
    {Orientation::RightBottom, "7 row 0 right, column 0 bottom", true, true, true},
    {Orientation::LeftBottom, "8 row 0 left, column 0 bottom", true, false, true},
};

// The stored pixel (x, y) of a w × h picture, where the viewer sees it.
void SeenAt(const Placement& p, int w, int h, int x, int y, int& sx, int& sy) {
  if (!p.rowIsColumn) {
    sx = p.columnAtFarSide ? w - 1 - x : x;
    sy = p.rowAtFarSide ? h - 1 - y : y;
  } else {
    sx = p.rowAtFarSide ? h - 1 - y : y;  // stored row y becomes a column
    sy = p.columnAtFarSide ? w - 1 - x : x;
  }
}

// Odd sides, so that a wrong middle row or column shows, and sides that
// differ, so that a swap that is missing or wrong shows.
constexpr int kW = 7;
constexpr int kH = 5;

TEST(Orientation, EveryPixelLandsWhereTheTagSaysItIsSeen) {
  for (const int bits : {1, 4, 8, 16, 24, 32}) {
    for (const Placement& p : kPlacements) {
      SCOPED_TRACE(std::to_string(bits) + " bits, orientation " + p.name);
      const WorkingBitmap stored = test::RandomPicture(kW, kH, bits, 7u + static_cast<unsigned>(bits));
      WorkingBitmap seen = stored;
      TurnUpright(seen, p.o);
      const bool swap = SwapsSides(p.o);
      ASSERT_EQ(seen.Width(), swap ? kH : kW);
      ASSERT_EQ(seen.Height(), swap ? kW : kH);
      ASSERT_EQ(seen.BitsPerPixel(), bits);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          int sx = 0;
          int sy = 0;
          SeenAt(p, kW, kH, x, y, sx, sy);
          ASSERT_EQ(seen.GetPixel(sx, sy), stored.GetPixel(x, y)) << "stored pixel " << x << ", " << y;
        }
    }
  }
}

TEST(Orientation, AttributesStayAndTheResolutionTurnsWithTheSides) {
  WorkingBitmap stored = test::RandomPicture(kW, kH, 8);
  stored.SetTransparentKey(stored.ColorTable()[3], 3);
  stored.SetResolution(100, 200);
  stored.SetTopDown(true);
  for (const Placement& p : kPlacements) {
    SCOPED_TRACE(p.name);
    WorkingBitmap seen = stored;
    TurnUpright(seen, p.o);
    EXPECT_EQ(seen.ColorTable(), stored.ColorTable());
    EXPECT_EQ(seen.TransparentKey(), stored.TransparentKey());
    EXPECT_EQ(seen.TransparentIndex(), stored.TransparentIndex());
    EXPECT_TRUE(seen.TopDown());
    EXPECT_EQ(seen.XPelsPerMeter(), SwapsSides(p.o) ? 200 : 100);
    EXPECT_EQ(seen.YPelsPerMeter(), SwapsSides(p.o) ? 100 : 200);
  }
}

TEST(Orientation, TagValuesOutsideOneToEightTurnNothing) {
  for (const long value : {-1L, 0L, 9L, 65535L}) EXPECT_EQ(OrientationFromTag(value), Orientation::TopLeft) << value;
  for (long value = 1; value <= 8; ++value) EXPECT_EQ(static_cast<long>(OrientationFromTag(value)), value);
}

TEST(Orientation, AnEmptyPictureStaysEmpty) {
  WorkingBitmap empty;
  TurnUpright(empty, Orientation::RightTop);
  EXPECT_TRUE(empty.Empty());
}

}  // namespace
}  // namespace velmora
