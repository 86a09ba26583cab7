#pragma once
// Copies of a working bitmap for looking at it: the whole picture at a
// smaller size, and a part of it at full size with the layout kept, so that
// the frame drawn on the part is the frame of the whole.

#include "core/bitmap/WorkingBitmap.h"

#include <QRect>
#include <QSize>

namespace velmora {

/// The factor by which a picture of `full` size is shown so that it fits
/// into `box`: min(1, box width / full width, box height / full height).
/// Never enlarges. 1 for an empty picture or box.
double FitScale(QSize full, QSize box);

/// The size of a picture of `full` size shown at FitScale(full, box): each
/// side multiplied by the factor and rounded, at least 1 and at most the
/// box's side. An empty `full` gives an empty size.
QSize FittedSize(QSize full, QSize box);

/// `source` at `size` (at most the source's size in each direction), as a
/// top-down 24-bit picture: each new pixel the mean colour, as GetPixel shows
/// it, of the block of source pixels it covers. A 32-bit picture with
/// premultiplied alpha gives a 32-bit premultiplied one, alpha averaged too. The blocks tile the source,
/// so every source pixel counts once. The same size gives the colours as
/// GetPixel shows them, unchanged.
WorkingBitmap ShrunkCopy(const WorkingBitmap& source, QSize size);

/// The pixels of `region` (clipped to the picture) with the source's layout
/// and format attributes: bits per pixel, colour table, masks, transparency,
/// alpha and resolution. So SetPixel, and the renderer, store in the copy
/// exactly what they store in the source. Rows are top-down.
WorkingBitmap RegionCopy(const WorkingBitmap& source, const QRect& region);

}  // namespace velmora
