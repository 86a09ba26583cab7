#pragma once
// Copies of a working bitmap for looking at it: the whole picture at a
// smaller size, and a part of it at full size with the layout kept, so that
// the frame drawn on the part is the frame of the whole.

#include "core/bitmap/WorkingBitmap.h"

#include <QRect>
#include <QSize>

#include <cstdint>
#include <vector>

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

/// ShrunkCopy built while the rows of the source go by once, top row first,
/// in bands: only the reduced picture and one row of sums are held, so a
/// picture of any size is reduced in a few megabytes. Fed every row of a
/// picture, Result() is ShrunkCopy of that picture, byte for byte.
class RowShrinker {
public:
  /// For a source of `height` rows in `layout`, reduced to `size`
  /// (clamped as ShrunkCopy clamps it). Throws what WorkingBitmap::Create
  /// throws for the reduced picture.
  RowShrinker(const PixelLayout& layout, int height, QSize size);

  /// Takes the next `count` source rows: rows 0 … count−1 of `band`, a band
  /// in the source's layout (MakeBand; a whole picture is one band).
  void TakeRows(const WorkingBitmap& band, int count);

  /// The reduced picture; complete once every source row has been taken.
  const WorkingBitmap& Result() const noexcept { return out_; }
  WorkingBitmap TakeResult() noexcept { return std::move(out_); }

private:
  void EmitRow();

  int sourceWidth_;
  int sourceHeight_;
  bool alpha_;
  std::size_t channels_;
  WorkingBitmap out_;
  std::vector<int> columnOf_;
  std::vector<std::uint64_t> columnPixels_;
  std::vector<std::uint64_t> sums_;
  int nextSourceRow_ = 0;
  int outRow_ = 0;
  int outRowEnd_ = 0;  // the first source row beyond output row outRow_
};

/// The pixels of `region` (clipped to the picture) with the source's layout
/// and format attributes: bits per pixel, colour table, masks, transparency,
/// alpha and resolution. So SetPixel, and the renderer, store in the copy
/// exactly what they store in the source. Rows are top-down.
WorkingBitmap RegionCopy(const WorkingBitmap& source, const QRect& region);

/// RegionCopy built while the rows of the source go by once, top row first,
/// in bands; only the region is held. Fed every row of a picture, Result()
/// is RegionCopy of that picture, byte for byte.
class RegionRows {
public:
  /// For a source of `height` rows in `layout`. Throws what
  /// WorkingBitmap::Create throws.
  RegionRows(const PixelLayout& layout, int height, const QRect& region);

  /// Takes the next `count` source rows: rows 0 … count−1 of `band`.
  void TakeRows(const WorkingBitmap& band, int count);

  const WorkingBitmap& Result() const noexcept { return out_; }
  WorkingBitmap TakeResult() noexcept { return std::move(out_); }

private:
  QRect region_;
  WorkingBitmap out_;
  int nextSourceRow_ = 0;
};

}  // namespace velmora
