// A picture held whole hands out its rows upright band by band exactly as
// turning it whole would give them, for every orientation and depth.

#include "core/bitmap/HeldRowSource.h"
#include "support/RowStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(HeldRowSource, EveryOrientationAndDepthGivesTurnUprightsPicture) {
  for (const int bits : {1, 4, 8, 16, 24, 32})
    for (int tag = 1; tag <= 8; ++tag)
      for (const int bandRows : {1, 6, 64}) {
        SCOPED_TRACE(testing::Message() << bits << " bits, orientation " << tag << ", band " << bandRows);
        WorkingBitmap stored = test::RandomPicture(29, 17, bits, static_cast<std::uint32_t>(tag));
        stored.SetResolution(100, 250);
        stored.SetPremultipliedAlpha(bits == 32);
        WorkingBitmap turned = stored;
        TurnUpright(turned, OrientationFromTag(tag));
        HeldRowSource source(std::move(stored), OrientationFromTag(tag), ReadGaps{true, false});
        EXPECT_TRUE(test::SamePicture(test::ReadAllRows(source, bandRows), turned));
        EXPECT_EQ(source.Gaps(), (ReadGaps{true, false}));
      }
}

// Read whole, a picture whose turn keeps its sides is turned where it is
// and handed over, never held twice; every turn gives TurnUpright's picture.
TEST(HeldRowSource, ReadWholeGivesTurnUprightsPictureHeldOnce) {
  for (const int bits : {1, 8, 24, 32})
    for (int tag = 1; tag <= 8; ++tag) {
      SCOPED_TRACE(testing::Message() << bits << " bits, orientation " << tag);
      WorkingBitmap stored = test::RandomPicture(29, 17, bits, static_cast<std::uint32_t>(tag));
      stored.SetResolution(100, 250);
      WorkingBitmap turned = stored;
      TurnUpright(turned, OrientationFromTag(tag));
      const std::uint8_t* held = stored.Bits();
      HeldRowSource source(std::move(stored), OrientationFromTag(tag));
      const WorkingBitmap whole = ReadWholePicture(source);
      EXPECT_TRUE(test::SamePicture(whole, turned));
      EXPECT_EQ(whole.Bits() == held, !SwapsSides(OrientationFromTag(tag)));
    }
}

// A picture read whole is filled where its rows lie, in the row order its
// format keeps: the source is handed the picture's own rows, never a band
// that is copied or swapped after.
TEST(ReadWholePicture, RowsAreDecodedStraightIntoThePicture) {
  class Recording : public RowSource {
  public:
    explicit Recording(bool topDown) {
      format_.Layout = RowLayout(3, 24);
      format_.Layout.TopDown = topDown;
      format_.Height = 5;
    }
    void ReadRows(WorkingBitmap& band, int count) override {
      for (int k = 0; k < count; ++k) {
        rows.push_back(band.ScanLine(k));
        band.SetPixel(0, k, MakeColor(next, 0, 0));
        ++next;
      }
    }
    std::vector<const std::uint8_t*> rows;
    int next = 0;
  };
  for (const bool topDown : {true, false}) {
    Recording source(topDown);
    const WorkingBitmap whole = ReadWholePicture(source);
    EXPECT_EQ(whole.TopDown(), topDown);
    ASSERT_EQ(source.rows.size(), 5u);
    for (int y = 0; y < 5; ++y) {
      EXPECT_EQ(source.rows[static_cast<std::size_t>(y)], whole.ScanLine(y)) << y;
      EXPECT_EQ(whole.GetPixel(0, y), MakeColor(y, 0, 0)) << y;
    }
  }
}

}  // namespace
}  // namespace velmora
