// Fuzz target for the PNG reader (and, on what it reads, the writer).
//
// Every input is tried twice: as it is, and with the CRC of every chunk
// recomputed, since a mutation almost always breaks a CRC and the reader
// would otherwise never look past it. Any exception other than
// ImageFormatError, any sanitizer report, and any picture that does not come
// back unchanged through the writer and the reader is a finding.
//
// The metadata chunks (eXIf, iTXt with XMP, iCCP) must come back unchanged
// through the writer too.
//
// Both versions of each input are also read from memory whole and by
// PngRowSource in bands of a height the input chooses, with the same small
// pixel limit: both refuse the input with the same message, or the bands
// give the whole picture's rows, format, metadata and gamma table. Anything
// else is a finding.
//
// Seeds: tests/data/pngsuite/*.png, tests/data/png-regressions/*.png, and
// tests/data/photos/*.png for the metadata chunks. Run, for example:
//   build/png-fuzz/fuzz/png_fuzz -max_total_time=600 -rss_limit_mb=2048 corpus/ tests/data/pngsuite/ tests/data/photos/

#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using velmora::PngPicture;
using velmora::WorkingBitmap;

// Keeps every run short: pictures up to 2^22 pixels are decoded, and up to
// 2^18 pixels are also written and read back.
constexpr std::uint64_t kMaxInclPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t kMaxInclRoundTripPixels = std::uint64_t{1} << 18;
// The loader and the row source both decode the file again: a smaller bound
// for the two of them.
constexpr std::uint64_t kMaxInclStreamedPixels = std::uint64_t{1} << 20;

std::vector<std::uint8_t> WithRepairedCrcs(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out(data, data + size);
  std::size_t pos = 8;
  while (size >= 12 && pos <= size - 12) {
    const std::uint32_t length = static_cast<std::uint32_t>(out[pos]) << 24 |
                                 static_cast<std::uint32_t>(out[pos + 1]) << 16 |
                                 static_cast<std::uint32_t>(out[pos + 2]) << 8 | out[pos + 3];
    if (length > size - pos - 12) break;
    const uLong crc = crc32(0L, out.data() + pos + 4, static_cast<uInt>(4 + length));
    std::uint8_t* c = out.data() + pos + 8 + length;
    c[0] = static_cast<std::uint8_t>(crc >> 24);
    c[1] = static_cast<std::uint8_t>(crc >> 16);
    c[2] = static_cast<std::uint8_t>(crc >> 8);
    c[3] = static_cast<std::uint8_t>(crc);
    pos += 12 + static_cast<std::size_t>(length);
  }
  return out;
}

void Try(const std::uint8_t* data, std::size_t size) {
  PngPicture picture;
  picture.SetPixelLimit(kMaxInclPixels);
  try {
    picture.LoadFromData({data, size}, QStringLiteral("fuzz.png"));
  } catch (const velmora::ImageFormatError&) {
    return;
  }
  const WorkingBitmap& first = picture.Bitmap();
  if (static_cast<std::uint64_t>(first.Width()) * static_cast<std::uint64_t>(first.Height()) > kMaxInclRoundTripPixels)
    return;
  // The file's metadata go back into the file written as they were read, and
  // come out of it again unchanged.
  const velmora::PhotoMetadata metadata = picture.Metadata();
  velmora::InspectExif(metadata.Exif);
  velmora::KindOfProfile(metadata.Icc);
  std::vector<std::uint8_t> written;
  picture.Save([&](std::span<const std::uint8_t> s) { written.insert(written.end(), s.begin(), s.end()); });
  PngPicture again;
  again.LoadFromData(written, QStringLiteral("written.png"));  // must not throw
  if (!(again.Metadata() == metadata)) std::abort();
  const WorkingBitmap& second = again.Bitmap();
  if (second.Width() != first.Width() || second.Height() != first.Height()) std::abort();
  for (int y = 0; y < first.Height(); ++y)
    for (int x = 0; x < first.Width(); ++x)
      if (first.GetPixel(x, y) != second.GetPixel(x, y)) std::abort();
}

// The picture read in bands of the input's height against all of its rows
// read at once: the same refusal, or the same rows, interlaced or not.
void CompareRows(const std::uint8_t* data, std::size_t size, int bandRows) {
  using namespace velmora;
  const QString name = QStringLiteral("fuzz.png");
  PngPicture loaded;
  loaded.SetPixelLimit(kMaxInclStreamedPixels);
  std::optional<std::string> loadError;
  try {
    loaded.LoadFromData({data, size}, name);
  } catch (const ImageFileError& e) {
    loadError = e.what();
  }
  std::optional<std::string> sourceError;
  try {
    PngRowSource source(BorrowedBytes({data, size}, name), kMaxInclStreamedPixels);
    if (loadError) {
      // The source must reach the fault in the rows or at the end.
      WorkingBitmap band = MakeBand(source.Format().Layout, bandRows);
      for (int first = 0; first < source.Format().Height; first += bandRows)
        source.ReadRows(band, std::min(bandRows, source.Format().Height - first));
      source.Finish();
      fuzz::Finding("bands stream what is refused whole: " + *loadError);
    }
    fuzz::Expect(source.Metadata() == loaded.Metadata(), "metadata");
    fuzz::Expect(source.GammaTable() == loaded.GammaTable(), "gamma table");
    fuzz::Expect(source.Interlaced() == (loaded.InterlaceMethod() != 0), "interlacing");
    fuzz::ExpectRowsOf(source, loaded.Bitmap(), bandRows);
    fuzz::Expect(source.Gaps() == ReadGaps{}, "gaps");
  } catch (const ImageFileError& e) {
    sourceError = e.what();
  }
  if (sourceError != loadError)
    fuzz::Finding("bands: \"" + sourceError.value_or("accepted") + "\", whole: \"" + loadError.value_or("accepted") + "\"");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int bandRows = velmora::fuzz::BandRowsFor(data, size);
  Try(data, size);
  CompareRows(data, size, bandRows);
  const std::vector<std::uint8_t> repaired = WithRepairedCrcs(data, size);
  if (size > 0 && std::memcmp(repaired.data(), data, size) != 0) {
    Try(repaired.data(), repaired.size());
    CompareRows(repaired.data(), repaired.size(), bandRows);
  }
  return 0;
}
