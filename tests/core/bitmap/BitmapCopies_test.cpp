// Copies for looking at a picture: the fitted size, the shrunk copy against a
// plain block mean, and the region copy that keeps every layout.

#include "core/bitmap/BitmapCopies.h"
#include "core/bitmap/HeldRowSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora {
namespace {

using test::B;
using test::G;
using test::R;

TEST(FittedSize, Table) {
  struct Case { QSize full, box, fitted; };
  const Case cases[] = {
      {{1000, 800}, {500, 400}, {500, 400}},    // exactly half
      {{800, 600}, {1000, 1000}, {800, 600}},   // never enlarged
      {{3000, 1000}, {600, 600}, {600, 200}},   // the width decides
      {{1000, 3000}, {600, 600}, {200, 600}},   // the height decides
      {{1, 5000}, {100, 100}, {1, 100}},        // a side never shrinks below one pixel
      {{5000, 3}, {100, 100}, {100, 1}},        // 0.06 rounds to 0, kept at 1
      {{1001, 1001}, {1000, 1000}, {1000, 1000}},
      {{0, 0}, {100, 100}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FittedSize(c.full, c.box), c.fitted) << c.full.width() << "x" << c.full.height();
    EXPECT_LE(FitScale(c.full, c.box), 1.0);
  }
  EXPECT_DOUBLE_EQ(FitScale({1000, 800}, {500, 400}), 0.5);
}

// Every layout the working bitmap can hold, filled so that neighbouring
// pixels differ.
WorkingBitmap Layout(int bits, int w, int h) {
  WorkingBitmap b = test::RandomPicture(w, h, bits == 33 ? 32 : bits, 7);
  if (bits == 33) b.SetMasks(BitFieldMasks{0x3FF00000u, 0x000FFC00u, 0x000003FFu});  // 10-10-10
  return b;
}

// The mean of the block that new pixel (i, j) covers, written out plainly.
PixelColor BlockMean(const WorkingBitmap& s, int w, int h, int i, int j) {
  const int x0 = i * s.Width() / w, x1 = (i + 1) * s.Width() / w;
  const int y0 = j * s.Height() / h, y1 = (j + 1) * s.Height() / h;
  std::uint64_t r = 0, g = 0, b = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const PixelColor c = s.GetPixel(x, y);
      r += R(c), g += G(c), b += B(c), ++n;
    }
  return MakeColor(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
}

class EveryLayout : public ::testing::TestWithParam<int> {};

TEST_P(EveryLayout, ShrunkCopyIsTheMeanOfEachBlock) {
  const WorkingBitmap source = Layout(GetParam(), 23, 17);
  for (const QSize size : {QSize(23, 17), QSize(7, 5), QSize(1, 1), QSize(22, 3)}) {
    const WorkingBitmap shrunk = ShrunkCopy(source, size);
    ASSERT_EQ(shrunk.Width(), size.width());
    ASSERT_EQ(shrunk.Height(), size.height());
    ASSERT_EQ(shrunk.BitsPerPixel(), 24);
    for (int j = 0; j < size.height(); ++j)
      for (int i = 0; i < size.width(); ++i)
        ASSERT_EQ(shrunk.GetPixel(i, j), BlockMean(source, size.width(), size.height(), i, j))
            << "size " << size.width() << "x" << size.height() << " at " << i << "," << j;
  }
}

TEST_P(EveryLayout, RegionCopyKeepsLayoutAndPixels) {
  WorkingBitmap source = Layout(GetParam(), 29, 13);
  source.SetResolution(3780, 2835);
  const QRect region(5, 3, 17, 9);
  const WorkingBitmap part = RegionCopy(source, region);
  EXPECT_EQ(part.BitsPerPixel(), source.BitsPerPixel());
  EXPECT_EQ(part.ColorTable(), source.ColorTable());
  EXPECT_EQ(part.Masks(), source.Masks());
  EXPECT_EQ(part.XPelsPerMeter(), 3780);
  ASSERT_EQ(part.Width(), 17);
  ASSERT_EQ(part.Height(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) ASSERT_EQ(part.GetPixel(x, y), source.GetPixel(5 + x, 3 + y)) << x << "," << y;
  // What SetPixel stores is what the source would store: the same nearest
  // colour, the same rounding of narrow channels.
  WorkingBitmap whole = source;
  WorkingBitmap copy = part;
  whole.SetPixel(6, 4, MakeColor(201, 13, 77));
  copy.SetPixel(1, 1, MakeColor(201, 13, 77));
  EXPECT_EQ(copy.GetPixel(1, 1), whole.GetPixel(6, 4));
}

// The copies made while a picture's rows pass in bands are the copies of the
// whole picture, byte for byte, whatever the band height.
TEST_P(EveryLayout, CopiesFromPassingRowsAreTheWholeCopies) {
  const WorkingBitmap source = Layout(GetParam(), 31, 19);
  const QSize size(9, 5);
  const QRect region(20, 11, 15, 12);  // reaches beyond the lower right corner
  const WorkingBitmap shrunk = ShrunkCopy(source, size);
  const WorkingBitmap part = RegionCopy(source, region);
  for (const int bandRows : {1, 4, 7, 19}) {
    HeldRowSource rows{WorkingBitmap(source)};
    RowShrinker shrinker(rows.Format().Layout, rows.Format().Height, size);
    RegionRows regionRows(rows.Format().Layout, rows.Format().Height, region);
    WorkingBitmap band = MakeBand(rows.Format().Layout, bandRows);
    for (int y = 0; y < source.Height(); y += bandRows) {
      const int count = std::min(bandRows, source.Height() - y);
      rows.ReadRows(band, count);
      shrinker.TakeRows(band, count);
      regionRows.TakeRows(band, count);
    }
    const WorkingBitmap& s = shrinker.Result();
    const WorkingBitmap& r = regionRows.Result();
    ASSERT_EQ(s.Width(), shrunk.Width());
    ASSERT_EQ(s.Height(), shrunk.Height());
    for (int y = 0; y < s.Height(); ++y)
      ASSERT_EQ(0, std::memcmp(s.ScanLine(y), shrunk.ScanLine(y), s.Stride())) << "band " << bandRows << ", row " << y;
    ASSERT_EQ(r.Width(), part.Width());
    ASSERT_EQ(r.Height(), part.Height());
    EXPECT_EQ(r.ColorTable(), part.ColorTable());
    EXPECT_EQ(r.Masks(), part.Masks());
    for (int y = 0; y < r.Height(); ++y)
      ASSERT_EQ(0, std::memcmp(r.ScanLine(y), part.ScanLine(y), r.Stride())) << "band " << bandRows << ", row " << y;
  }
}

// 33: 32 bits with 10-bit masks.
INSTANTIATE_TEST_SUITE_P(Bits, EveryLayout, ::testing::Values(1, 4, 8, 16, 24, 32, 33));

TEST(RegionCopy, ClipsToThePictureAndKeepsTransparency) {
  WorkingBitmap source = test::Gradient24(10, 8);
  source.SetTransparentKey(MakeColor(1, 2, 3));
  const WorkingBitmap part = RegionCopy(source, QRect(6, 5, 10, 10));
  EXPECT_EQ(part.Width(), 4);
  EXPECT_EQ(part.Height(), 3);
  EXPECT_EQ(part.GetPixel(0, 0), source.GetPixel(6, 5));
  EXPECT_EQ(part.TransparentKey(), source.TransparentKey());
  EXPECT_TRUE(RegionCopy(source, QRect(20, 20, 5, 5)).Empty());
}

}  // namespace
}  // namespace velmora
