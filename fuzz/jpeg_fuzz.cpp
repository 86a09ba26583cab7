// libFuzzer target: loading and decoding JPEG data from memory with the
// picture object that the program uses, then, for small pictures, encoding
// the result and decoding it again. Every input must end in a picture or an
// ImageFormatError; a crash, a sanitizer report, a leak or a broken invariant
// is a finding.
//
// The metadata markers go through libexif, LittleCMS and the rewriting the
// job does, are written with the re-encoded picture and must read back as
// they were set. Seeds with metadata: tests/data/photos/*.jpg.
//
//   cmake --preset fuzz -B build/jpeg-fuzz && cmake --build build/jpeg-fuzz --target jpeg_fuzz
//   build/jpeg-fuzz/fuzz/jpeg_fuzz -rss_limit_mb=2048 CORPUS_DIR tests/data/jpeg
//
// Linked with the system's libjpeg, the fuzzer sees coverage of our code only
// and mutates almost blindly. For guidance from inside the library, build
// libjpeg-turbo's static library (its libjpeg 62 interface) with the same
// compiler and -fsanitize=fuzzer-no-link,address,undefined (cmake
// -DENABLE_SHARED=OFF -DWITH_SIMD=OFF), and point the fuzz build at it in a
// fresh build folder: -DJPEG_INCLUDE_DIR=<prefix>/include
// -DCMAKE_LIBRARY_PATH=<folder holding only that libjpeg.a>. (Naming the
// library in JPEG_LIBRARY leaves FindJPEG's target without a location for
// the RelWithDebInfo configuration.)

#include "core/imagefiles/JpegPicture.h"
#include "core/support/Errors.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

// libFuzzer runs within a fixed memory budget; a picture of a million pixels
// still reaches every code path (libjpeg-turbo's own fuzzers use the same
// bound).
constexpr std::uint64_t kFuzzMaxInclPixels = std::uint64_t{1} << 20;
// Re-encoding is for variety, not volume.
constexpr int kMaxInclReencodePixels = 64 * 64;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const QString name = QStringLiteral("fuzz.jpg");
  JpegPicture picture;
  picture.SetPixelLimit(kFuzzMaxInclPixels);
  try {
    picture.LoadFromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), name);
  } catch (const ImageFormatError&) {
    return 0;
  }
  const int width = picture.Width();
  const int height = picture.Height();
  const bool gray = picture.Grayscale();
  // The metadata as the job prepares them for writing.
  const PhotoMetadata found = picture.Metadata();
  const ExifFacts exif = InspectExif(found.Exif);
  PhotoMetadata keep;
  keep.Exif = RewriteExif(found.Exif, width, height, exif.StatedOrientation != Orientation::TopLeft);
  keep.Xmp = RewriteXmp(found.Xmp, true);
  if (KindOfProfile(found.Icc) == ProfileKind::Rgb) keep.Icc = found.Icc;
  if (!exif.Sound && !keep.Exif.isEmpty()) std::abort();  // a damaged block is never written

  WorkingBitmap bitmap;
  try {
    bitmap.Assign(std::move(picture));
  } catch (const ImageFormatError&) {
    Check(bitmap.Empty());
    return 0;
  }
  Check(bitmap.Width() == width && bitmap.Height() == height);
  Check(bitmap.BitsPerPixel() == 8 || bitmap.BitsPerPixel() == 24);
  Check(bitmap.BitsPerPixel() == 24 || bitmap.ColorTable().size() == 236);
  Check(!gray || bitmap.BitsPerPixel() == 8);
  Check(!bitmap.TopDown());

  if (width * height <= kMaxInclReencodePixels) {
    JpegPicture out;
    out.Assign(bitmap);
    out.SetQuality(1 + static_cast<int>(size % 100));
    out.SetMetadata(keep);
    out.Compress(name);  // a picture that decoded must encode; an exception here is a finding
    JpegPicture back;
    back.LoadFromData(out.CompressedData(), name);
    if (!(back.Metadata() == keep)) std::abort();  // the markers written read back as they were set
    Check(back.Width() == width && back.Height() == height && !back.Grayscale() && !back.MultiScan());
    Check(back.Bitmap().BitsPerPixel() == 24);
  }
  return 0;
}
