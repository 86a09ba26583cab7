/*
 * Shades a colour by resolving it to plain channels, then moving all three by one signed amount.
 */
#include "core/support/Colors.h"

#include "core/support/Platform.h"
#include "core/support/Text.h"

namespace velmora {

Color ResolveColor(Color color) {
  if ((color & 0x80000000u) == 0) return color;
  // The mask clears the top bit, so resolving the result again returns it unchanged.
  return Platform().systemColor(static_cast<int>(color & 0xFFu)) & 0xFFFFFFu;
}

namespace {
Color Shift(Color color, std::int64_t amount) {
  const Color c = ResolveColor(color);
  // Clamped so no channel carries into the next: 250 + 10 gives 255.
  const auto r = EnsureRange(static_cast<std::int64_t>(c & 0xFF) + amount, 0, 255);
  const auto g = EnsureRange(static_cast<std::int64_t>((c >> 8) & 0xFF) + amount, 0, 255);
  const auto b = EnsureRange(static_cast<std::int64_t>((c >> 16) & 0xFF) + amount, 0, 255);
  return static_cast<Color>(r + g * 256 + b * 65536);
}
}  // namespace

Color LightenColor(Color color, int amount) { return Shift(color, amount); }
// Widened before negating, because −INT_MIN does not fit in an int.
Color DarkenColor(Color color, int amount) { return Shift(color, -static_cast<std::int64_t>(amount)); }

}  // namespace velmora
