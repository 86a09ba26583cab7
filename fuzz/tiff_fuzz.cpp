// libFuzzer target for the TIFF reader (libtiff underneath) and writer.
//
// Every input is read from memory by TiffRowSource; it must either
// be refused with an ImageFormatError or give its rows in bands of a height
// the input chooses (a damaged strip may still be refused then, with an
// ImageFormatError). A small picture without alpha that reads whole is
// written by TiffRowSink and must read back with the same rows. Anything
// else (another exception, a sanitizer report) is a finding.
//
// Seeds: tests/data/formats/*.tif. Run, for example:
//   build/fuzz/fuzz/tiff_fuzz -max_total_time=600 -rss_limit_mb=2048 corpus/ tests/data/formats/

#include "core/imagefiles/TiffRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Rows of larger pictures (a header of a few bytes declares them) only cost time.
constexpr std::uint64_t kMaxInclPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t kMaxInclRoundTripPixels = std::uint64_t{1} << 16;

velmora::WorkingBitmap ReadAll(velmora::RowSource& source, int bandRows) {
  using namespace velmora;
  const RowFormat& f = source.Format();
  WorkingBitmap whole = MakeBand(f.Layout, f.Height);
  WorkingBitmap band = MakeBand(f.Layout, bandRows);
  for (int y = 0; y < f.Height; y += bandRows) {
    const int count = std::min(bandRows, f.Height - y);
    source.ReadRows(band, count);
    for (int k = 0; k < count; ++k) std::memcpy(whole.ScanLine(y + k), band.ScanLine(k), band.Stride());
  }
  source.Finish();
  return whole;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  static QTemporaryDir dir;
  try {
    TiffRowSource source(BorrowedBytes({data, size}, QStringLiteral("fuzz.tif")));
    const RowFormat& f = source.Format();
    const std::uint64_t pixels = static_cast<std::uint64_t>(f.Width()) * static_cast<std::uint64_t>(f.Height);
    if (pixels > kMaxInclPixels) return 0;
    const int bandRows = fuzz::BandRowsFor(data, size);
    WorkingBitmap read = ReadAll(source, bandRows);
    if (pixels > kMaxInclRoundTripPixels || read.BitsPerPixel() != 24) return 0;
    const QString written = dir.filePath(QStringLiteral("back.tif"));
    {
      TiffRowSink sink(f, written, source.Metadata());
      sink.WriteRows(read, read.Height());
      sink.Finish();
    }
    TiffRowSource back(written);
    fuzz::Expect(back.Format().Width() == f.Width() && back.Format().Height == f.Height, "size written");
    const WorkingBitmap again = ReadAll(back, bandRows);
    for (int y = 0; y < read.Height(); ++y) fuzz::Expect(fuzz::SameRow(read, y, again, y), "round trip");
  } catch (const ImageFormatError&) {
    // a refused file is a correct outcome
  }
  return 0;
}
