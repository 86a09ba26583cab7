#pragma once
// What the fuzz targets share for the row sources: the comparison of rows
// read in bands with the picture the whole-file loader gives (every source
// reads the input from memory). Any difference is a finding: the target
// stops with a message saying what differs.

#include "core/bitmap/RowStream.h"
#include "core/bitmap/WorkingBitmap.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora::fuzz {

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "row source differs from the loader: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Expect(bool ok, const char* what) {
  if (!ok) Finding(what);
}

/// Band height chosen by the input, so that every height from 1 to 13 is
/// tried over a run.
inline int BandRowsFor(const std::uint8_t* data, std::size_t size) { return size == 0 ? 1 : 1 + data[0] % 13; }

/// Width, depth, stride and every format attribute of the source's layout
/// against the loaded picture.
inline void ExpectSameFormat(const PixelLayout& layout, const WorkingBitmap& loaded) {
  const PixelLayout l = loaded.Layout();
  Expect(layout.Width == l.Width, "width");
  Expect(layout.BitsPerPixel == l.BitsPerPixel, "bits per pixel");
  Expect(layout.Stride() == loaded.Stride(), "stride");
  Expect(layout.ColorTable == l.ColorTable, "colour table");
  Expect(layout.Masks == l.Masks, "masks");
  Expect(layout.TopDown == l.TopDown, "row order");
  Expect(layout.XPelsPerMeter == l.XPelsPerMeter && layout.YPelsPerMeter == l.YPelsPerMeter, "resolution");
  Expect(layout.CoreFormat == l.CoreFormat, "core format");
  Expect(layout.DisplayFormat == l.DisplayFormat, "display format");
  Expect(layout.PremultipliedAlpha == l.PremultipliedAlpha, "premultiplied alpha");
  Expect(layout.TransparentKey == l.TransparentKey, "transparent key");
  Expect(layout.TransparentIndex == l.TransparentIndex, "transparent index");
}

/// The pixels of row `a` of one picture against row `b` of another of the
/// same width and depth; the bits after the last pixel belong to no pixel.
inline bool SameRow(const WorkingBitmap& pa, int a, const WorkingBitmap& pb, int b) {
  const std::size_t bits = static_cast<std::size_t>(pa.Width()) * static_cast<std::size_t>(pa.BitsPerPixel());
  const std::size_t whole = bits / 8;
  const unsigned tail = static_cast<unsigned>(bits % 8);
  const std::uint8_t* ra = pa.ScanLine(a);
  const std::uint8_t* rb = pb.ScanLine(b);
  if (std::memcmp(ra, rb, whole) != 0) return false;
  return tail == 0 || ((ra[whole] ^ rb[whole]) & static_cast<std::uint8_t>(0xFF00u >> tail)) == 0;
}

/// Reads every row of `source` in bands of `bandRows` and compares each with
/// the loaded picture's; then Finish. Throws what the source throws.
inline void ExpectRowsOf(RowSource& source, const WorkingBitmap& loaded, int bandRows) {
  const RowFormat& format = source.Format();
  ExpectSameFormat(format.Layout, loaded);
  Expect(format.Height == loaded.Height(), "height");
  WorkingBitmap band = MakeBand(format.Layout, bandRows);
  for (int first = 0; first < format.Height; first += bandRows) {
    const int count = std::min(bandRows, format.Height - first);
    // What the band held before must not pass for rows read now.
    std::memset(band.Bits(), 0xA5, band.ImageSize());
    source.ReadRows(band, count);
    for (int k = 0; k < count; ++k)
      if (!SameRow(band, k, loaded, first + k))
        Finding("row " + std::to_string(first + k) + " in bands of " + std::to_string(bandRows));
  }
  source.Finish();
}

}  // namespace velmora::fuzz
