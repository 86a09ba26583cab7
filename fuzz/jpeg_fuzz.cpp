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
// Each input is also read from memory by JpegPicture::LoadFromData and
// Bitmap() (the row source's rows in one band) and by JpegRowSource in bands
// of a height the input chooses, with the same small pixel limit: both
// refuse it with the same message at the same step (the header, or
// decoding), or they agree on the header's facts, the metadata, the rows,
// their format and the gaps, whatever the bands.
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
#include "core/imagefiles/JpegRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>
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

std::string Refusal(const char* step, const velmora::ImageFileError& e) { return std::string(step) + e.what(); }

void CompareRows(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const QString name = QStringLiteral("fuzz.jpg");
  JpegPicture::DecodeLimits limits;
  limits.max_incl_pixels = kFuzzMaxInclPixels;

  JpegPicture whole;
  whole.SetDecodeLimits(limits);
  std::optional<std::string> wholeRefusal;
  const WorkingBitmap* loaded = nullptr;
  try {
    whole.LoadFromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)), name);
  } catch (const ImageFileError& e) {
    wholeRefusal = Refusal("header: ", e);
  }
  std::optional<JpegRowSource> source;
  try {
    source.emplace(BorrowedBytes({data, size}, name), limits);
  } catch (const ImageFileError& e) {
    if (Refusal("header: ", e) != wholeRefusal)
      fuzz::Finding("source refuses the header with \"" + std::string(e.what()) + "\", the loader: \"" +
                    wholeRefusal.value_or("accepted") + "\"");
    return;
  }
  if (wholeRefusal) fuzz::Finding("source takes a header the loader refuses: " + *wholeRefusal);
  fuzz::Expect(std::make_tuple(source->Width(), source->Height(), source->Grayscale(), source->Components(),
                               source->AdobeMarker(), source->MultiScan(), source->CoefficientBytes()) ==
                   std::make_tuple(whole.Width(), whole.Height(), whole.Grayscale(), whole.Components(),
                                   whole.AdobeMarker(), whole.MultiScan(), whole.CoefficientBytes()),
               "header facts");
  fuzz::Expect(source->Metadata() == whole.Metadata(), "metadata read with the header");
  try {
    loaded = &whole.Bitmap();
  } catch (const ImageFileError& e) {
    wholeRefusal = Refusal("decoding: ", e);
  }
  std::optional<std::string> sourceRefusal;
  try {
    source->Start();
    if (loaded) {
      fuzz::ExpectRowsOf(*source, *loaded, fuzz::BandRowsFor(data, size));
    } else {
      // The source must meet the loader's fault somewhere on the way.
      WorkingBitmap band = MakeBand(source->Format().Layout, 1);
      for (int y = 0; y < source->Format().Height; ++y) source->ReadRows(band, 1);
      source->Finish();
    }
  } catch (const ImageFileError& e) {
    sourceRefusal = Refusal("decoding: ", e);
  }
  if (sourceRefusal != wholeRefusal)
    fuzz::Finding("source: \"" + sourceRefusal.value_or("decoded") + "\", loader: \"" +
                  wholeRefusal.value_or("decoded") + "\"");
  if (sourceRefusal) return;
  fuzz::Expect(source->Metadata() == whole.Metadata(), "metadata after decoding");
  fuzz::Expect(source->Gaps() == whole.Gaps(), "gaps");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  CompareRows(data, size);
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
