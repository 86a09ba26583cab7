// libFuzzer target for the HEIF reader (libheif with its HEVC and AV1
// decoders): HEIC, HEIF and AVIF files.
//
// Every input is read from memory by HeifFile, with or without its
// transformations as the input's last byte chooses; it must either be
// refused with an ImageFormatError or decode to a picture no larger than its
// header stated. Anything else (another exception, a sanitizer report) is a
// finding.
//
// Seeds: tests/data/formats/*.heic, *.avif. Run, for example:
//   build/fuzz/fuzz/heif_fuzz -max_total_time=600 -rss_limit_mb=2048 corpus/ tests/data/formats/

#include "core/imagefiles/HeldPhotoFiles.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <cstdint>

namespace {

constexpr std::uint64_t kMaxInclPixels = std::uint64_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  try {
    HeifFile heif(BorrowedBytes({data, size}, QStringLiteral("fuzz.heic")), size == 0 || (data[size - 1] & 1) == 0);
    const std::uint64_t pixels = static_cast<std::uint64_t>(heif.Width()) * static_cast<std::uint64_t>(heif.Height());
    if (pixels > kMaxInclPixels) return 0;
    const WorkingBitmap picture = heif.Decode();
    fuzz::Expect(static_cast<std::uint64_t>(picture.Width()) * static_cast<std::uint64_t>(picture.Height()) <= pixels,
                 "decoded picture larger than stated");
  } catch (const ImageFormatError&) {
    // a refused file is a correct outcome
  }
  return 0;
}
