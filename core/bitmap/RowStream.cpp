/*
 * Makes bands, finds their bytes and reads whole pictures in the row order their format asks for.
 * ReadWholePicture takes a picture the source already holds or else fills one in a single read;
 * both ways then pass through Finish and StoreInRowOrder.
 */
#include "core/bitmap/RowStream.h"

#include <algorithm>
#include <cstring>

namespace velmora {


WorkingBitmap MakeBand(const PixelLayout& layout, int rows) {
  WorkingBitmap band;
  band.Create(layout, rows);
  band.SetTopDown(true);
  return band;
}

RowFormat FormatOf(const WorkingBitmap& picture) {
  return RowFormat{picture.Layout(), picture.Height()};
}

BandBytes BytesOfBand(WorkingBitmap& band, int count) noexcept {
  const std::size_t bytes = band.Stride() * static_cast<std::size_t>(count);
  if (count < 1) return {band.Bits(), 0, true};
  // With the bottom row first, the last row asked for has the lowest address: for count 3 the
  // block starts at row 2.
  return band.TopDown() ? BandBytes{band.ScanLine(0), bytes, true} : BandBytes{band.ScanLine(count - 1), bytes, false};
}

WorkingBitmap ReadWholePicture(RowSource& source) {
  const RowFormat& format = source.Format();
  WorkingBitmap whole = source.TakeWhole();
  if (whole.Empty()) {
    // Filled in the order the format keeps its rows, so nothing is swapped after.
    whole = MakeBand(format.Layout, format.Height);
    // The rows are still all zero, so changing the flag alone is enough.
    whole.SetTopDown(format.Layout.TopDown);
    if (format.Height > 0) source.ReadRows(whole, format.Height);
  }
  source.Finish();
  StoreInRowOrder(whole, format.Layout.TopDown);
  return whole;
}

void StoreInRowOrder(WorkingBitmap& picture, bool topDown) {
  if (picture.TopDown() == topDown) return;
  // Swapping the rows and then flipping the flag cancel out for ScanLine.
  ReverseRows(picture, picture.Height());
  picture.SetTopDown(topDown);
}

void ReverseRows(WorkingBitmap& picture, int count) {
  const std::size_t stride = picture.Stride();
  // An odd count leaves its middle row alone: 5 rows swap 0 with 4 and 1 with 3.
  for (int top = 0, bottom = count - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(picture.ScanLine(top), picture.ScanLine(top) + stride, picture.ScanLine(bottom));
}

}  // namespace velmora
