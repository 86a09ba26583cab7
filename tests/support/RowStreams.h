#pragma once
// Helpers for the row-stream tests: a source read to its end in bands of a
// chosen height, a picture written to a sink band by band, and a comparison
// of two pictures that says what differs.

#include "core/bitmap/RowStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace velmora::test {

/// Every row of `source`, read in bands of `bandRows`, as one picture in the
/// source's format (stored top row first; compare through SamePicture).
inline WorkingBitmap ReadAllRows(RowSource& source, int bandRows) {
  const RowFormat& format = source.Format();
  WorkingBitmap whole = MakeBand(format.Layout, format.Height);
  WorkingBitmap band = MakeBand(format.Layout, bandRows);
  const std::size_t stride = band.Stride();
  for (int first = 0; first < format.Height; first += bandRows) {
    const int count = std::min(bandRows, format.Height - first);
    // Old rows in the band must not show through.
    std::memset(band.Bits(), 0xA5, band.ImageSize());
    source.ReadRows(band, count);
    for (int k = 0; k < count; ++k) std::memcpy(whole.ScanLine(first + k), band.ScanLine(k), stride);
  }
  source.Finish();
  whole.SetTopDown(format.Layout.TopDown);  // the flag only: rows read through ScanLine flip with it
  if (!format.Layout.TopDown) {
    // Put the rows back where a bottom-up picture keeps them.
    for (int top = 0, bottom = format.Height - 1; top < bottom; ++top, --bottom)
      std::swap_ranges(whole.ScanLine(top), whole.ScanLine(top) + stride, whole.ScanLine(bottom));
  }
  return whole;
}

/// Writes every row of `picture` to `sink` in bands of `bandRows`, then finishes it.
inline void WriteAllRows(RowSink& sink, const WorkingBitmap& picture, int bandRows) {
  const RowFormat format = FormatOf(picture);
  WorkingBitmap band = MakeBand(format.Layout, bandRows);
  for (int first = 0; first < format.Height; first += bandRows) {
    const int count = std::min(bandRows, format.Height - first);
    for (int k = 0; k < count; ++k) std::memcpy(band.ScanLine(k), picture.ScanLine(first + k), band.Stride());
    sink.WriteRows(band, count);
  }
  sink.Finish();
}

/// The same picture: size, layout, every format attribute and the pixel
/// bytes of every row (not the padding after the last pixel).
inline ::testing::AssertionResult SamePicture(const WorkingBitmap& a, const WorkingBitmap& b) {
  std::ostringstream why;
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel())
    why << "size/depth " << a.Width() << "x" << a.Height() << "@" << a.BitsPerPixel() << " vs " << b.Width() << "x"
        << b.Height() << "@" << b.BitsPerPixel();
  else if (a.ColorTable() != b.ColorTable()) why << "colour tables differ";
  else if (a.Masks() != b.Masks()) why << "masks differ";
  else if (a.TopDown() != b.TopDown()) why << "row order differs";
  else if (a.XPelsPerMeter() != b.XPelsPerMeter() || a.YPelsPerMeter() != b.YPelsPerMeter()) why << "resolution differs";
  else if (a.CoreFormat() != b.CoreFormat() || a.DisplayFormat() != b.DisplayFormat()) why << "core/display format differs";
  else if (a.PremultipliedAlpha() != b.PremultipliedAlpha()) why << "premultiplied alpha differs";
  else if (a.TransparentKey() != b.TransparentKey() || a.TransparentIndex() != b.TransparentIndex()) why << "transparency differs";
  else {
    const std::size_t bits = static_cast<std::size_t>(a.Width()) * static_cast<std::size_t>(a.BitsPerPixel());
    const std::size_t wholeBytes = bits / 8;
    // Bits after the last pixel of a packed row are no pixel's.
    const unsigned tailBits = static_cast<unsigned>(bits % 8);
    const auto tailMask = static_cast<std::uint8_t>(0xFF00u >> tailBits);
    for (int y = 0; y < a.Height(); ++y)
      if (std::memcmp(a.ScanLine(y), b.ScanLine(y), wholeBytes) != 0 ||
          (tailBits != 0 && ((a.ScanLine(y)[wholeBytes] ^ b.ScanLine(y)[wholeBytes]) & tailMask) != 0)) {
        why << "row " << y << " differs";
        break;
      }
  }
  const std::string text = why.str();
  if (text.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text;
}

}  // namespace velmora::test
