#pragma once
// Turning a picture upright from the orientation its camera recorded. The
// eight values are those of the TIFF and EXIF Orientation tag: each says
// where the stored rows and columns belong in the picture as it is seen.

#include "core/bitmap/WorkingBitmap.h"

namespace velmora {

enum class Orientation : int {
  TopLeft = 1,      ///< stored as seen
  TopRight = 2,     ///< stored mirrored left to right
  BottomRight = 3,  ///< stored upside down (turned half round)
  BottomLeft = 4,   ///< stored mirrored top to bottom
  LeftTop = 5,      ///< stored mirrored along the main diagonal
  RightTop = 6,     ///< seen after turning the stored rows a quarter clockwise
  RightBottom = 7,  ///< stored mirrored along the other diagonal
  LeftBottom = 8,   ///< seen after turning the stored rows a quarter anticlockwise
};

/// The orientation a tag value names; every value outside 1 to 8 is taken as
/// TopLeft (nothing to turn).
constexpr Orientation OrientationFromTag(long value) noexcept {
  return value >= 1 && value <= 8 ? static_cast<Orientation>(value) : Orientation::TopLeft;
}

/// The picture as seen is the stored one with width and height exchanged.
constexpr bool SwapsSides(Orientation o) noexcept {
  return static_cast<int>(o) >= 5;
}

/// Turns or mirrors `bitmap` so that its rows are the picture as it is seen:
/// afterwards pixel (x, y) is the pixel the viewer sees at (x, y). The pixel
/// layout and every format attribute stay (bits per pixel, colour table,
/// transparent colour, alpha, row order); the resolution's x and y are
/// exchanged with the sides.
///
/// TopLeft leaves the picture untouched. Mirrors and the half turn work in
/// place. A quarter turn (5 to 8) builds the turned picture beside the stored
/// one and releases the stored one after, so at most one extra copy of the
/// pixels exists at any time; std::bad_alloc (or the ImageFormatError of
/// WorkingBitmap::Create) leaves `bitmap` as it was.
void TurnUpright(WorkingBitmap& bitmap, Orientation orientation);

/// Rows firstRow … firstRow+count−1 of the upright picture that
/// TurnUpright(copy of `stored`, orientation) would give, written into rows 0
/// … count−1 of `band` (a band in the upright picture's layout: as wide as
/// the upright picture, same depth), without turning the stored picture: a
/// source that must hold a photo whole hands it out upright band by band
/// instead of holding a second, turned copy.
void CopyUprightRows(const WorkingBitmap& stored, Orientation orientation, int firstRow, int count, WorkingBitmap& band);

}  // namespace velmora
