// libFuzzer target for the WebP reader (libwebp and its demuxer) and writer.
//
// Every input is read from memory by WebpFile; it must either be
// refused with an ImageFormatError or give a picture of the size its header
// stated. A small picture is written losslessly by WebpRowSink and must read
// back with the same rows (alpha pictures: the same alpha). Anything else is
// a finding.
//
// Seeds: tests/data/formats/*.webp. Run, for example:
//   build/fuzz/fuzz/webp_fuzz -max_total_time=600 -rss_limit_mb=2048 corpus/ tests/data/formats/

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/HeldPhotoFiles.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <QTemporaryDir>

#include <cstdint>

namespace {

constexpr std::uint64_t kMaxInclPixels = std::uint64_t{1} << 22;
constexpr std::uint64_t kMaxInclRoundTripPixels = std::uint64_t{1} << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  static QTemporaryDir dir;
  try {
    const auto bytes = BorrowedBytes({data, size}, QStringLiteral("fuzz.webp"));
    WebpFile webp(*bytes);
    const std::uint64_t pixels = static_cast<std::uint64_t>(webp.Width()) * static_cast<std::uint64_t>(webp.Height());
    if (pixels > kMaxInclPixels) return 0;
    WorkingBitmap picture = webp.Decode();
    fuzz::Expect(picture.Width() == webp.Width() && picture.Height() == webp.Height(), "size");
    if (pixels > kMaxInclRoundTripPixels || picture.BitsPerPixel() != 24) return 0;
    const QString written = dir.filePath(QStringLiteral("back.webp"));
    {
      WebpRowSink sink(FormatOf(picture), written, 0, webp.Metadata());
      sink.WriteRows(picture, picture.Height());
      sink.Finish();
    }
    WebpFile back(written);
    const WorkingBitmap again = back.Decode();
    for (int y = 0; y < picture.Height(); ++y) fuzz::Expect(fuzz::SameRow(picture, y, again, y), "lossless round trip");
    fuzz::Expect(back.Metadata() == webp.Metadata(), "metadata round trip");
  } catch (const ImageFormatError&) {
    // a refused file is a correct outcome
  }
  return 0;
}
