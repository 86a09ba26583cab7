// A picture held whole hands out its rows upright band by band exactly as
// turning it whole would give them, for every orientation and depth.

#include "core/bitmap/HeldRows.h"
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

}  // namespace
}  // namespace velmora
