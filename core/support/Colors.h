#pragma once
// Colours (the colour half of the FormToolz unit): channels of a colour and
// its lighter and darker shades. A colour with the top bit set names a system
// colour by the index in its lowest byte and is resolved through the platform
// seam first.

#include <cstdint>

namespace velmora {

/// Colour value: red | green << 8 | blue << 16, or a system colour (top bit set).
using Color = std::uint32_t;

/// The system colour for button faces, the main window's own colour.
inline constexpr Color clBtnFace = 0x80000000u | 15u;

/// The plain colour that `color` stands for now.
Color ResolveColor(Color color);

inline int RedOf(Color color) { return static_cast<int>(ResolveColor(color) & 0xFFu); }
inline int GreenOf(Color color) { return static_cast<int>((ResolveColor(color) >> 8) & 0xFFu); }
inline int BlueOf(Color color) { return static_cast<int>((ResolveColor(color) >> 16) & 0xFFu); }

/// Each channel raised by `amount`, clamped to 0..255 (a negative amount darkens).
Color LightenColor(Color color, int amount);
/// Each channel lowered by `amount`, clamped to 0..255 (a negative amount lightens).
Color DarkenColor(Color color, int amount);

}  // namespace velmora
