// libFuzzer target for the metadata blocks on their own, where the mutations
// reach libexif and LittleCMS without first getting through a picture file.
// The first byte chooses what the rest is: 0 an EXIF block (a TIFF
// structure), 1 an ICC profile, 2 an XMP packet. Any crash, sanitizer report
// or leak is a finding, and so is a broken promise:
//   - a block InspectExif finds damaged is never written by RewriteExif, and
//     one it writes reads back sound, turned upright when it was turned;
//   - a profile converts CMYK exactly when KindOfProfile calls it CMYK;
//   - RewriteXmp keeps the packet's length.
//
// Seeds: fuzz/seeds/metadata/ (made from tests/data/photos by
// fuzz/seeds/make-metadata-seeds.sh). Run, for example:
//   build/fuzz/fuzz/metadata_fuzz -max_total_time=300 -rss_limit_mb=2048 corpus/ fuzz/seeds/metadata/

#include "core/imagefiles/CmykColors.h"
#include "core/imagefiles/PhotoMetadata.h"

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  if (size < 1) return 0;
  const QByteArray block(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
  switch (data[0] % 3) {
    case 0: {
      const ExifFacts facts = InspectExif(block);
      const bool turn = facts.StatedOrientation != Orientation::TopLeft;
      const QByteArray rewritten = RewriteExif(block, 640, 480, turn);
      Check(facts.Sound || rewritten.isEmpty());
      if (!rewritten.isEmpty()) {
        const ExifFacts again = InspectExif(rewritten);
        Check(again.Sound);
        Check(!turn || again.StatedOrientation == Orientation::TopLeft);
      }
      break;
    }
    case 1: {
      const ProfileKind kind = KindOfProfile(block);
      const CmykToRgb convert(block, (data[0] & 4) != 0);
      Check(convert.UsesProfile() == (kind == ProfileKind::Cmyk));
      std::array<std::uint8_t, 4 * 64> inks{};
      for (std::size_t i = 0; i < inks.size(); ++i) inks[i] = data[(i * 7) % size];
      std::array<std::uint8_t, 3 * 64> bgr{};
      convert.Convert(inks.data(), bgr.data(), 64);
      break;
    }
    default: {
      const QByteArray rewritten = RewriteXmp(block, true);
      Check(rewritten.isEmpty() || rewritten.size() == block.size());
      break;
    }
  }
  return 0;
}
