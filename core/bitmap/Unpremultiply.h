#pragma once
// Premultiplied alpha undone: what a file with straight alpha (a BMP file,
// a PNG file with alpha) holds of a picture whose colours were multiplied
// by their alpha.

#include "core/bitmap/WorkingBitmap.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

/// Undoes premultiplied alpha on the colour bytes of a 32-bit picture: each
/// colour byte c of a pixel with alpha a ≠ 0 becomes c × 255 / a rounded half
/// up (at most 255), with a = 0 the colour becomes black. The fourth byte
/// stays. Does not touch the PremultipliedAlpha mark; other depths are left alone.
void UnpremultiplyAlpha(WorkingBitmap& picture) noexcept;

/// The same for one row of `width` four-byte pixels whose fourth byte is
/// alpha (the three colour bytes in any order), in place.
void UnpremultiplyRow(std::uint8_t* pixels, std::size_t width) noexcept;

}  // namespace velmora
