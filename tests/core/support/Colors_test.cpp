// Colour channels and shades, plain and system colours: the window's etched
// separators are drawn with them.

#include "core/support/Colors.h"
#include "core/support/Platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

namespace velmora {
namespace {

// Compares the channels of LightenColor and DarkenColor results with a table, for plain colours
// and for a system colour. The platform's systemColor hook is replaced by fixed answers, so the
// button face has the same shade on every machine. Rgb gives the comparisons an equality and a
// readable printout.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rgb& c) { return os << '(' << c.r << ',' << c.g << ',' << c.b << ')'; }
Rgb Channels(Color c) { return {RedOf(c), GreenOf(c), BlueOf(c)}; }
// Red sits in the lowest byte and blue in the third, so (250,100,0) is 0x0064FA. The channels are
// not masked and must lie in 0 to 255.
Color Plain(int r, int g, int b) { return static_cast<Color>(r | g << 8 | b << 16); }

TEST(ColourShades, PlainAndSystemColours) {
  ScopedPlatformOverride restore;
  // The button face is 240 in each channel: 240 + 40 is held at 255, and 240 - 40 gives 200.
  // Another index answers with a different colour, so a wrong lookup shows.
  Platform().systemColor = [](int index) -> std::uint32_t { return index == 15 ? 0xF0F0F0u : 0x123456u; };
  // The extreme amounts guard against int overflow: 1 + max does not fit, and min has no positive
  // counterpart to swap to.
  const struct {
    const char* name;
    Color color;
    int amount;
    Rgb lighter, darker;
  } cases[] = {
      {"(250,100,0) by 40", Plain(250, 100, 0), 40, {255, 140, 40}, {210, 60, 0}},
      {"button face by 40", clBtnFace, 40, {255, 255, 255}, {200, 200, 200}},
      {"negative amount swaps", Plain(250, 100, 0), -40, {210, 60, 0}, {255, 140, 40}},
      {"huge amount clamps", Plain(1, 2, 3), std::numeric_limits<int>::max(), {255, 255, 255}, {0, 0, 0}},
      {"most negative amount clamps", Plain(1, 2, 3), std::numeric_limits<int>::min(), {0, 0, 0}, {255, 255, 255}},
  };
  for (const auto& k : cases) {
    const Color lighter = LightenColor(k.color, k.amount);
    const Color darker = DarkenColor(k.color, k.amount);
    EXPECT_EQ(Channels(lighter), k.lighter) << k.name;
    EXPECT_EQ(Channels(darker), k.darker) << k.name;
    EXPECT_EQ(lighter >> 24, 0u) << k.name << ": the result is a plain colour";
    EXPECT_EQ(darker >> 24, 0u) << k.name;
  }
  // A system colour is read anew at each use.
  Platform().systemColor = [](int) -> std::uint32_t { return Plain(10, 20, 30); };
  EXPECT_EQ(Channels(clBtnFace), (Rgb{10, 20, 30}));
}

}  // namespace
}  // namespace velmora
