// HEIC/HEIF, AVIF, WebP and TIFF: read as the formats' own tools decode
// them, framed as those pixels frame, turned upright and carrying their
// metadata; WebP and TIFF written so that dwebp and tiffinfo read them back.
// The fixtures and the reference decodings come from tests/data/formats/make.sh.

#include "core/framing/FrameRenderer.h"
#include "core/imagefiles/HeldPhotoFiles.h"
#include "core/imagefiles/PictureFiles.h"
#include "core/job/FramingJob.h"
#include "core/job/SaveChecks.h"
#include "core/support/MemoryBudget.h"
#include "support/ExifReading.h"
#include "support/PhotoFiles.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora {
namespace {

using test::DataFile;

QString Fixture(const QString& name) { return DataFile(QStringLiteral("formats/") + name); }

// A reference decoding as its tool wrote it; heif-convert copies the EXIF
// block, orientation and all, which must not turn the pixels again.
WorkingBitmap Reference(const QString& name) { return LoadPhoto(Fixture(name), PhotoReading{false, false}).Picture; }

// The plain picture that make.sh starts every lossless fixture from.
PixelColor Plain(int x, int y) { return MakeColor((x * 6 + y) % 256, (y * 10 + x / 3) % 256, (x * y * 3 + 40) % 256); }

// The largest difference of any channel (alpha included at 32 bits) between
// two pictures of the same size and depth; -1 when they differ in either.
int Difference(const WorkingBitmap& a, const WorkingBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.BitsPerPixel() != b.BitsPerPixel()) return -1;
  int most = 0;
  const int bytes = a.BitsPerPixel() == 32 ? 4 : 3;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      for (int c = 0; c < bytes; ++c) {
        if (a.BitsPerPixel() != 24 && a.BitsPerPixel() != 32) return -1;
        most = std::max(most, std::abs(a.ScanLine(y)[bytes * x + c] - b.ScanLine(y)[bytes * x + c]));
      }
  return most;
}

bool IsPlain(const WorkingBitmap& p) {
  if (p.Width() != 40 || p.Height() != 24) return false;
  for (int y = 0; y < p.Height(); ++y)
    for (int x = 0; x < p.Width(); ++x)
      if (p.GetPixel(x, y) != Plain(x, y)) return false;
  return true;
}

TEST(MoreFormats, KindsByExtensionInTheirOrder) {
  const struct {
    const char* name;
    PictureKind kind;
  } cases[] = {{"a.heic", PictureKind::Heif}, {"a.HEIF", PictureKind::Heif}, {"a.Avif", PictureKind::Avif},
               {"a.webp", PictureKind::Webp}, {"a.TIF", PictureKind::Tiff},  {"a.tiff", PictureKind::Tiff},
               {"a.tiff2", PictureKind::Other}, {"a.gif", PictureKind::Other}, {"a.", PictureKind::Other}};
  for (const auto& c : cases) EXPECT_EQ(PictureKindOf(QString::fromUtf8(c.name)), c.kind) << c.name;
  QStringList order;
  for (const PictureKindInfo& k : PictureKinds()) order << k.Extension;
  EXPECT_EQ(order.join(u' '), QStringLiteral("JPG PNG BMP HEIC AVIF WEBP TIF"));
  EXPECT_TRUE(CheckDestination(QStringLiteral("out.webp")).isEmpty());
  EXPECT_TRUE(CheckDestination(QStringLiteral("out.TIFF")).isEmpty());
  EXPECT_EQ(CheckDestination(QStringLiteral("out.heic")), FormatsMessage());
  EXPECT_EQ(CheckDestination(QStringLiteral("out.avif")), FormatsMessage());
}

// Every layout read exactly as libtiff's own RGBA conversion (tiff2rgba)
// reads it; the lossless ones are also the plain picture itself.
TEST(MoreFormats, TiffLayoutsReadAsLibtiffConvertsThem) {
  const struct {
    const char* name;
    int tolerance;  // 16-bit samples: libtiff rounds to 8 bits, the reader keeps the high byte
    bool plain;
  } cases[] = {
      {"rgb8-lzw", 0, true},          {"rgb8-zip-tiles", 0, true}, {"rgb8-zip-planes", 0, true},
      {"rgb16-zip", 1, false},        {"rgba8-lzw", 1, false},     {"gray8-white-packbits", 0, false},
      {"gray1-g4", 0, false},         {"palette8-lzw", 0, false},  {"cmyk8-zip", 1, false},
      {"rgb8-jpeg", 0, false},
  };
  for (const auto& c : cases) {
    const QString name = QString::fromUtf8(c.name);
    ReadGaps gaps;
    const WorkingBitmap read = LoadPicture(Fixture(name + QStringLiteral(".tif")), {}, &gaps);
    const WorkingBitmap reference = LoadPicture(Fixture(name + QStringLiteral(".rgba.tif")));
    ASSERT_EQ(reference.BitsPerPixel(), 32) << c.name;
    WorkingBitmap opaque;
    opaque.Create(reference.Width(), reference.Height(), read.BitsPerPixel());
    for (int y = 0; y < reference.Height(); ++y)
      for (int x = 0; x < reference.Width(); ++x) {
        if (read.BitsPerPixel() == 32) std::memcpy(opaque.ScanLine(y) + 4 * x, reference.ScanLine(y) + 4 * x, 4);
        else opaque.SetPixel(x, y, reference.GetPixel(x, y));
      }
    const int difference = Difference(read, opaque);
    EXPECT_GE(difference, 0) << c.name;
    EXPECT_LE(difference, c.tolerance) << c.name;
    if (c.plain) {
      EXPECT_TRUE(IsPlain(read)) << c.name;
    }
    EXPECT_FALSE(gaps.Any() || gaps.FirstPictureOnly) << c.name;
  }
}

TEST(MoreFormats, TiffPagesAndOrientation) {
  ReadGaps gaps;
  EXPECT_TRUE(IsPlain(LoadPicture(Fixture(QStringLiteral("two-pages.tif")), {}, &gaps)));
  EXPECT_TRUE(gaps.FirstPictureOnly);
  EXPECT_FALSE(gaps.Any());

  // Orientation 6: the stored rows turned a quarter clockwise.
  const Photo upright = LoadPhoto(Fixture(QStringLiteral("orient-6.tif")), PhotoReading{});
  ASSERT_EQ(upright.Picture.Width(), 24);
  ASSERT_EQ(upright.Picture.Height(), 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 24; ++x) ASSERT_EQ(upright.Picture.GetPixel(x, y), Plain(y, 23 - x)) << x << "," << y;
  const Photo stored = LoadPhoto(Fixture(QStringLiteral("orient-6.tif")), PhotoReading{false, true});
  EXPECT_TRUE(IsPlain(stored.Picture));
  // The file has no camera data, only its Orientation tag: kept as stored,
  // the picture keeps the turn it is to be shown with; turned, it says 1.
  const ExifFacts kept = InspectExif(stored.Metadata.Exif);
  EXPECT_TRUE(kept.Sound);
  EXPECT_EQ(kept.StatedOrientation, Orientation::RightTop);
  EXPECT_EQ(InspectExif(upright.Metadata.Exif).StatedOrientation, Orientation::TopLeft);
}

TEST(MoreFormats, WebpStillLossyAndAnimated) {
  EXPECT_TRUE(IsPlain(LoadPicture(Fixture(QStringLiteral("lossless.webp")))));
  // dwebp's decoding, premultiplied as the PNG reader does: libwebp
  // premultiplies with its own rounding.
  const WorkingBitmap lossy = LoadPicture(Fixture(QStringLiteral("lossy-alpha.webp")));
  EXPECT_EQ(lossy.BitsPerPixel(), 32);
  EXPECT_TRUE(lossy.PremultipliedAlpha());
  const int d = Difference(lossy, LoadPicture(Fixture(QStringLiteral("lossy-alpha.webp.png"))));
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 1);
  ReadGaps gaps;
  EXPECT_TRUE(IsPlain(LoadPicture(Fixture(QStringLiteral("animated.webp")), {}, &gaps)));
  EXPECT_TRUE(gaps.FirstPictureOnly);
}

TEST(MoreFormats, HeifAndAvifReadAsTheirToolsDecodeThem) {
  // heif-convert decodes through libheif as the reader does.
  EXPECT_EQ(Difference(LoadPicture(Fixture(QStringLiteral("rgb.heic"))), LoadPicture(Fixture(QStringLiteral("rgb.heic.png")))), 0);
  // avifdec converts with libavif's own YUV to RGB; both round within 2.
  const WorkingBitmap avif = LoadPicture(Fixture(QStringLiteral("rgba.avif")));
  EXPECT_EQ(avif.BitsPerPixel(), 32);
  const int d = Difference(avif, LoadPicture(Fixture(QStringLiteral("rgba.avif.png"))));
  EXPECT_GE(d, 0);
  EXPECT_LE(d, 2);
}

TEST(MoreFormats, SidewaysHeicComesOutUprightWithItsMetadata) {
  const Photo photo = LoadPhoto(Fixture(QStringLiteral("sideways.heic")), PhotoReading{});
  EXPECT_EQ(Difference(photo.Picture, Reference(QStringLiteral("sideways.heic.png"))), 0);
  ASSERT_EQ(photo.Picture.Width(), 64);
  // Red at the upper left, yellow at the lower right, as the upright photo.
  EXPECT_GT(test::R(photo.Picture.GetPixel(8, 8)), 200);
  EXPECT_LT(test::B(photo.Picture.GetPixel(8, 8)), 60);
  EXPECT_GT(test::G(photo.Picture.GetPixel(56, 24)), 200);
  EXPECT_LT(test::B(photo.Picture.GetPixel(56, 24)), 60);
  // The EXIF block travels with its orientation said to be 1 (HEIF's own
  // rotation was applied, never the EXIF one on top of it), and so do the
  // XMP packet and the profile.
  ASSERT_FALSE(photo.Metadata.Exif.isEmpty());
  EXPECT_EQ(InspectExif(photo.Metadata.Exif).StatedOrientation, Orientation::TopLeft);
  EXPECT_TRUE(photo.Metadata.Xmp.contains("tiff:Orientation"));
  EXPECT_FALSE(photo.Metadata.Xmp.contains("<tiff:Orientation>6<"));
  EXPECT_EQ(photo.Metadata.Icc, test::FileBytes(DataFile(QStringLiteral("photos/wide-rgb.icc"))));

  const Photo stored = LoadPhoto(Fixture(QStringLiteral("sideways.heic")), PhotoReading{false, true});
  EXPECT_EQ(stored.Picture.Width(), 32);
  EXPECT_EQ(stored.Picture.Height(), 64);
  EXPECT_EQ(InspectExif(stored.Metadata.Exif).StatedOrientation, Orientation::RightTop);
  EXPECT_TRUE(LoadPhoto(Fixture(QStringLiteral("sideways.heic")), PhotoReading{true, false}).Metadata.Empty());
}

// The framing job frames each kind's pixels exactly as it frames the same
// pixels read by the format's own tool.
TEST(MoreFormats, FramedAsTheToolsPixelsFrame) {
  QTemporaryDir dir;
  FrameSettings settings;
  settings.FrameThickness = 6;
  const struct {
    const char* source;
    const char* reference;
  } cases[] = {{"rgb.heic", "rgb.heic.png"},
               {"sideways.heic", "sideways.heic.png"},
               {"rgb8-zip-tiles.tif", "rgb8-zip-tiles.rgba.tif"},
               {"rgb8-lzw.tif", "lossless.webp"}};
  for (const auto& c : cases) {
    const QString out = dir.filePath(QStringLiteral("framed.bmp"));
    ASSERT_EQ(RunFramingJob(Fixture(QString::fromUtf8(c.source)), out, settings, {}).Status, FramingStatus::Framed) << c.source;
    WorkingBitmap expected = Reference(QString::fromUtf8(c.reference));
    if (expected.BitsPerPixel() == 32) {  // the reference's alpha is all opaque here
      WorkingBitmap rgb;
      rgb.Create(expected.Width(), expected.Height(), 24);
      for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x) rgb.SetPixel(x, y, expected.GetPixel(x, y));
      expected = std::move(rgb);
    }
    RenderFrame(expected, settings, {});
    EXPECT_EQ(Difference(LoadPicture(out), expected), 0) << c.source;
  }
}

// Runs a tool of the format; empty when it is not installed.
QString RunTool(const char* tool, const QStringList& arguments, int* status) {
  const QString program = QStandardPaths::findExecutable(QString::fromUtf8(tool));
  if (program.isEmpty()) return {};
  QProcess p;
  p.start(program, arguments);
  p.waitForFinished(60000);
  *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

TEST(MoreFormats, WrittenWebpReadsBackThroughDwebp) {
  if (QStandardPaths::findExecutable(QStringLiteral("dwebp")).isEmpty()) GTEST_SKIP() << "dwebp (Debian webp) is not installed";
  QTemporaryDir dir;
  const WorkingBitmap picture = test::PhotoLike(67, 45);
  const QString webp = dir.filePath(QStringLiteral("out.webp"));
  const QString png = dir.filePath(QStringLiteral("back.png"));
  int status = 0;
  // Lossless by default: dwebp gives the very pixels.
  SavePicture(WorkingBitmap(picture), webp);
  RunTool("dwebp", {webp, QStringLiteral("-o"), png}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(Difference(LoadPicture(png), picture), 0);
  EXPECT_EQ(test::FileBytes(webp).mid(12, 4), QByteArray("VP8L"));
  // A quality makes it lossy, and close.
  SaveOptions lossy;
  lossy.WebpQuality = 90;
  SavePicture(WorkingBitmap(picture), webp, lossy);
  RunTool("dwebp", {webp, QStringLiteral("-o"), png}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(test::FileBytes(webp).mid(12, 4), QByteArray("VP8 "));
  const int d = Difference(LoadPicture(png), picture);
  EXPECT_GT(d, 0);
  EXPECT_LT(d, 64);
}

TEST(MoreFormats, WrittenTiffIsDeflateWithPredictorAndKeepsMetadata) {
  QTemporaryDir dir;
  const WorkingBitmap picture = test::PhotoLike(67, 45);
  const QString tif = dir.filePath(QStringLiteral("out.tif"));
  PhotoMetadata metadata;
  metadata.Icc = test::FileBytes(DataFile(QStringLiteral("photos/wide-rgb.icc")));
  metadata.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  SavePhoto(WorkingBitmap(picture), tif, metadata);
  EXPECT_EQ(Difference(LoadPicture(tif), picture), 0);
  const Photo back = LoadPhoto(tif, PhotoReading{});
  EXPECT_EQ(back.Metadata.Icc, metadata.Icc);
  EXPECT_EQ(back.Metadata.Xmp, metadata.Xmp);
  int status = 0;
  const QString info = RunTool("tiffinfo", {tif}, &status);
  if (info.isEmpty()) GTEST_SKIP() << "tiffinfo (Debian libtiff-tools) is not installed";
  EXPECT_EQ(status, 0) << qPrintable(info);
  EXPECT_TRUE(info.contains(QStringLiteral("Compression Scheme: AdobeDeflate"))) << qPrintable(info);
  EXPECT_TRUE(info.contains(QStringLiteral("Predictor: horizontal differencing"))) << qPrintable(info);
  EXPECT_TRUE(info.contains(QStringLiteral("Image Width: 67 Image Length: 45"))) << qPrintable(info);
}

TEST(MoreFormats, WebpKeepsAlphaAndMetadata) {
  QTemporaryDir dir;
  // The lossy WebP with alpha, framed into a lossless WebP: alpha kept.
  const QString out = dir.filePath(QStringLiteral("out.webp"));
  FrameSettings settings;
  settings.FrameThickness = 3;
  ASSERT_EQ(RunFramingJob(Fixture(QStringLiteral("lossy-alpha.webp")), out, settings, {}).Status, FramingStatus::Framed);
  const WorkingBitmap back = LoadPicture(out);
  EXPECT_EQ(back.BitsPerPixel(), 32);
  const int x = 20, y = 12;  // inside the frame, half transparent
  EXPECT_NEAR(back.ScanLine(y)[4 * x + 3], LoadPicture(Fixture(QStringLiteral("lossy-alpha.webp"))).ScanLine(y)[4 * x + 3], 1);
  EXPECT_LT(back.ScanLine(y)[4 * x + 3], 200);
  // The sideways photo's metadata, as the job keeps them, into a WebP file.
  ASSERT_EQ(RunFramingJob(Fixture(QStringLiteral("sideways.heic")), out, settings, {}).Status, FramingStatus::Framed);
  const Photo photo = LoadPhoto(out, PhotoReading{});
  EXPECT_EQ(photo.Picture.Width(), 64);
  EXPECT_FALSE(photo.Metadata.Exif.isEmpty());
  EXPECT_FALSE(photo.Metadata.Xmp.isEmpty());
  EXPECT_EQ(photo.Metadata.Icc, test::FileBytes(DataFile(QStringLiteral("photos/wide-rgb.icc"))));
}

// The text of an ASCII entry of `ifd`, empty when the block lacks it.
std::string ExifText(const test::Exif& exif, ExifIfd ifd, ExifTag tag) {
  const ExifEntry* e = exif ? exif_content_get_entry(exif->ifd[ifd], tag) : nullptr;
  if (!e || e->format != EXIF_FORMAT_ASCII || !e->data) return {};
  return std::string(reinterpret_cast<const char*>(e->data), strnlen(reinterpret_cast<const char*>(e->data), e->size));
}

// The camera data that camera-6.tif and camera-be.tif hold, as a viewer's
// libexif reads them from `block`: make and model, the exposure as the exact
// fraction, the date and the place.
void ExpectCameraData(const QByteArray& block, const std::string& where) {
  const test::Exif exif = test::ReadExif(block);
  ASSERT_TRUE(exif) << where;
  EXPECT_EQ(ExifText(exif, EXIF_IFD_0, EXIF_TAG_MAKE), "Acme") << where;
  EXPECT_EQ(ExifText(exif, EXIF_IFD_0, EXIF_TAG_MODEL), "Velmora Test Camera") << where;
  EXPECT_EQ(ExifText(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2024:05:06 07:08:09") << where;
  const ExifEntry* exposure = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_EXPOSURE_TIME);
  ASSERT_TRUE(exposure && exposure->format == EXIF_FORMAT_RATIONAL) << where;
  const ExifRational r = exif_get_rational(exposure->data, exif_data_get_byte_order(exif.get()));
  EXPECT_EQ(r.numerator * 100, r.denominator) << where;
  EXPECT_EQ(ExifText(exif, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF)), "N") << where;
  EXPECT_TRUE(exif_content_get_entry(exif->ifd[EXIF_IFD_GPS], static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE))) << where;
  EXPECT_EQ(exif->ifd[EXIF_IFD_1]->count, 0u) << where;  // no thumbnail
}

// A TIFF file's camera data (its directory's tags and its EXIF and GPS
// directories) travel into every kind that carries EXIF, turned upright by
// the TIFF's Orientation tag and then said to be 1; --strip leaves them out.
TEST(MoreFormats, TiffCameraDataTravelsIntoEveryKind) {
  QTemporaryDir dir;
  FrameSettings settings;
  settings.FrameThickness = 3;
  for (const char* source : {"camera-6.tif", "camera-be.tif"}) {
    const Photo read = LoadPhoto(Fixture(QString::fromUtf8(source)), PhotoReading{});
    ExpectCameraData(read.Metadata.Exif, source);
    EXPECT_EQ(InspectExif(read.Metadata.Exif).StatedOrientation, Orientation::TopLeft) << source;
    for (const char* kind : {"jpg", "png", "webp", "tif"}) {
      const std::string where = std::string(source) + " to " + kind;
      const QString out = dir.filePath(QStringLiteral("out.") + QString::fromUtf8(kind));
      ASSERT_EQ(RunFramingJob(Fixture(QString::fromUtf8(source)), out, settings, {}).Status, FramingStatus::Framed) << where;
      const Photo back = LoadPhoto(out, PhotoReading{false, true});
      EXPECT_EQ(back.Picture.Width(), std::string(source) == "camera-6.tif" ? 24 : 40) << where;
      ExpectCameraData(back.Metadata.Exif, where);
      EXPECT_EQ(InspectExif(back.Metadata.Exif).StatedOrientation, Orientation::TopLeft) << where;
      FramingOptions strip;
      strip.KeepMetadata = false;
      ASSERT_EQ(RunFramingJobWith(Fixture(QString::fromUtf8(source)), out, settings, {}, strip).Status, FramingStatus::Framed) << where;
      EXPECT_TRUE(LoadPhoto(out, PhotoReading{false, true}).Metadata.Exif.isEmpty()) << where;
    }
  }
}

// A TIFF destination holds the EXIF data as TIFF readers look for them: the
// camera's tags in the picture's directory, the EXIF and GPS directories
// beside it, and the orientation once, as the file's own tag.
TEST(MoreFormats, TiffDestinationHoldsExifAsTiffReadersSeeIt) {
  QTemporaryDir dir;
  FrameSettings settings;
  settings.FrameThickness = 3;
  const QString out = dir.filePath(QStringLiteral("out.tif"));
  const struct {
    const char* source;
    bool upright;
    const char* orientation;  // as tiffinfo names it
    int width;
  } cases[] = {
      {"photos/orient-6.jpg", true, "row 0 top, col 0 lhs", 64},  // turned: 1
      {"photos/orient-6.jpg", false, "row 0 rhs, col 0 top", 32},  // as stored: the JPEG's 6
      {"formats/camera-6.tif", false, "row 0 rhs, col 0 top", 40},
      {"formats/camera-be.tif", true, "row 0 top, col 0 lhs", 40},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.source) + (c.upright ? " upright" : " as stored");
    FramingOptions options;
    options.TurnUpright = c.upright;
    ASSERT_EQ(RunFramingJobWith(DataFile(QString::fromUtf8(c.source)), out, settings, {}, options).Status, FramingStatus::Framed)
        << where;
    const Photo back = LoadPhoto(out, PhotoReading{false, true});
    EXPECT_EQ(back.Picture.Width(), c.width) << where;
    ExpectCameraData(back.Metadata.Exif, where);
    int status = 0;
    const QString info = RunTool("tiffinfo", {out}, &status);
    if (info.isEmpty()) GTEST_SKIP() << "tiffinfo (Debian libtiff-tools) is not installed";
    EXPECT_EQ(status, 0) << qPrintable(info);
    for (const char* line : {"Make: Acme", "Model: Velmora Test Camera", "--- EXIF directory", "DateTimeOriginal: 2024:05:06 07:08:09",
                             "--- GPS directory", "Latitude: 59.000000,19.000000,45.480000"})
      EXPECT_TRUE(info.contains(QString::fromUtf8(line))) << where << ": " << line << "\n" << qPrintable(info);
    EXPECT_EQ(info.count(QStringLiteral("Orientation:")), 1) << where << qPrintable(info);
    EXPECT_TRUE(info.contains(QStringLiteral("Orientation: ") + QString::fromUtf8(c.orientation))) << where << qPrintable(info);
  }
}

// Damaged EXIF directories in a TIFF file: the picture reads all the same,
// and what EXIF data come out are sound.
TEST(MoreFormats, DamagedTiffExifIsLeftOut) {
  const QByteArray whole = test::FileBytes(Fixture(QStringLiteral("camera-6.tif")));
  ASSERT_TRUE(whole.startsWith(QByteArrayView("II*\0", 4)));
  const auto u16 = [&](qsizetype at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(whole[at]) | static_cast<unsigned char>(whole[at + 1]) << 8);
  };
  const auto u32 = [&](qsizetype at) { return u16(at) | u16(at + 2) << 16; };
  // Where the entry of `tag` in the directory at `ifd` starts; -1 if none.
  const auto entry = [&](qsizetype ifd, std::uint32_t tag) -> qsizetype {
    for (std::uint32_t e = 0; e < u16(ifd); ++e)
      if (u16(ifd + 2 + 12 * e) == tag) return ifd + 2 + 12 * e;
    return -1;
  };
  const qsizetype exifPointer = entry(u32(4), 0x8769);
  const qsizetype gpsPointer = entry(u32(4), 0x8825);
  ASSERT_GT(exifPointer, 0);
  ASSERT_GT(gpsPointer, 0);
  const qsizetype exif = u32(exifPointer + 8);
  const qsizetype exposure = entry(exif, 0x829A);
  ASSERT_GT(exposure, 0);
  const auto le32 = [](std::uint32_t v) {
    QByteArray b;
    for (int shift = 0; shift < 32; shift += 8) b.append(static_cast<char>((v >> shift) & 0xFF));
    return b;
  };
  // Whatever reaches outside the file leaves the whole block out; a
  // directory read twice may give a block, but a sound one.
  const struct {
    const char* name;
    qsizetype at;
    QByteArray bytes;
    bool leftOut;
  } cases[] = {
      {"undamaged", 0, QByteArray("II", 2), false},
      {"EXIF directory beyond the file", exifPointer + 8, le32(0xFFFFFFF0u), true},
      {"EXIF directory's count beyond the file", exif, QByteArray("\xFF\xFF", 2), true},
      {"a value beyond the file", exposure + 8, le32(0xFFFFFFF8u), true},
      {"a value of 4 billion rationals", exposure + 4, le32(0xFFFFFFFFu), true},
      {"EXIF directory at the end of the file", exifPointer + 8, le32(static_cast<std::uint32_t>(whole.size() - 1)), true},
      {"GPS directory at the picture's own", gpsPointer + 8, le32(u32(4)), false},
  };
  QTemporaryDir dir;
  const QString damaged = dir.filePath(QStringLiteral("damaged.tif"));
  for (const auto& c : cases) {
    QByteArray bytes = whole;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    ASSERT_TRUE(test::WriteFileBytes(damaged, bytes));
    const Photo photo = LoadPhoto(damaged, PhotoReading{});
    EXPECT_EQ(photo.Picture.Width(), 24) << c.name;
    if (c.leftOut) {
      EXPECT_TRUE(photo.Metadata.Exif.isEmpty()) << c.name;
    } else if (std::string(c.name) == "undamaged") {
      ExpectCameraData(photo.Metadata.Exif, c.name);
    }
    if (!photo.Metadata.Exif.isEmpty()) {
      EXPECT_TRUE(InspectExif(photo.Metadata.Exif).Sound) << c.name;
    }
  }

  // A damaged block given to the writer: the picture is written all the
  // same, with what of the block could be placed.
  const QByteArray block = LoadPhoto(Fixture(QStringLiteral("camera-be.tif")), PhotoReading{}).Metadata.Exif;
  ASSERT_TRUE(block.startsWith(QByteArrayView("MM\0*", 4)));
  const struct {
    const char* name;
    QByteArray exif;
  } blocks[] = {
      {"cut in its first directory", block.left(12)},
      {"first directory beyond the block", block.left(4) + QByteArray("\xFF\xFF\xFF\x00", 4) + block.mid(8)},
      {"first directory's count beyond the block", block.left(8) + QByteArray("\xFF\xFF", 2) + block.mid(10)},
      {"directories cut off", block.left(block.size() / 2)},
  };
  const QString written = dir.filePath(QStringLiteral("written.tif"));
  const WorkingBitmap picture = test::PhotoLike(40, 24);
  for (const auto& b : blocks) {
    PhotoMetadata metadata;
    metadata.Exif = b.exif;
    SavePhoto(WorkingBitmap(picture), written, metadata);
    EXPECT_EQ(Difference(LoadPicture(written), picture), 0) << b.name;
  }
}

// A WebP destination is encoded from the whole picture, so one it cannot
// hold (beyond its sides, or beyond the memory budget: lossless needs more
// than lossy) is refused from the source's header, before any pixel is
// decoded: these PNG files' pixel data are damaged from their first byte,
// so a run that got past the header fails on that instead.
TEST(MoreFormats, WebpDestinationBeyondItsBudgetIsRefusedFromTheHeader) {
  QTemporaryDir dir;
  const auto header = [](std::uint32_t width, std::uint32_t height) {
    QByteArray ihdr;
    for (const std::uint32_t v : {width, height})
      for (int shift = 24; shift >= 0; shift -= 8) ihdr.append(static_cast<char>((v >> shift) & 0xFF));
    ihdr.append("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + test::PngChunkBytes("IHDR", ihdr) +
           test::PngChunkBytes("IDAT", QByteArray(4, '\xFF')) + test::PngChunkBytes("IEND", {});
  };
  enum Outcome { OverBudget, TooWide, GetsToThePixels };
  const struct {
    const char* name;
    std::uint32_t width, height;
    int quality;
    std::uint64_t budget;
    Outcome outcome;
  } cases[] = {
      {"64 megapixels lossless", 8000, 8000, 0, ImageLimits::default_memory_budget_bytes, OverBudget},
      {"64 megapixels lossy", 8000, 8000, 90, ImageLimits::default_memory_budget_bytes, GetsToThePixels},
      {"64 megapixels lossless, 4 GiB", 8000, 8000, 0, std::uint64_t{4} << 30, GetsToThePixels},
      {"24 megapixels lossless", 6000, 4000, 0, ImageLimits::default_memory_budget_bytes, GetsToThePixels},
      {"beyond a WebP file's sides", 16384, 16, 90, ImageLimits::default_memory_budget_bytes, TooWide},
  };
  const QString source = dir.filePath(QStringLiteral("header.png"));
  const QString out = dir.filePath(QStringLiteral("out.webp"));
  for (const auto& c : cases) {
    ASSERT_TRUE(test::WriteFileBytes(source, header(c.width, c.height)));
    FramingOptions options;
    options.Save.WebpQuality = c.quality;
    options.MemoryBudget = c.budget;
    try {
      RunFramingJobWith(source, out, FrameSettings{}, {}, options);
      ADD_FAILURE() << c.name << ": framed";
    } catch (const MemoryBudgetError& e) {
      EXPECT_EQ(c.outcome, OverBudget) << c.name << ": " << qPrintable(e.Problem());
      EXPECT_TRUE(e.Problem().contains(QStringLiteral("to be encoded as lossless WebP"))) << qPrintable(e.Problem());
    } catch (const ImageFileError& e) {
      const bool tooWide = e.Problem().contains(QStringLiteral("16383 a side at most"));
      EXPECT_EQ(c.outcome, tooWide ? TooWide : GetsToThePixels) << c.name << ": " << qPrintable(e.Problem());
    }
    EXPECT_FALSE(QFileInfo::exists(out)) << c.name;
  }
}

// Within a memory budget too small for the better lossless effort, a WebP
// file is written at the lesser one: other bytes, the same pixels; below
// the lesser one's need it is refused.
TEST(MoreFormats, LosslessWebpTakesTheEffortTheBudgetAllows) {
  QTemporaryDir dir;
  const WorkingBitmap picture = test::PhotoLike(300, 200);
  const QString better = dir.filePath(QStringLiteral("better.webp"));
  const QString lesser = dir.filePath(QStringLiteral("lesser.webp"));
  const std::uint64_t least = WebpWritingBytes(300, 200, 0);
  SavePicture(WorkingBitmap(picture), better);
  SaveOptions tight;
  tight.MemoryBudget = least;
  SavePicture(WorkingBitmap(picture), lesser, tight);
  EXPECT_EQ(Difference(LoadPicture(better), picture), 0);
  EXPECT_EQ(Difference(LoadPicture(lesser), picture), 0);
  EXPECT_NE(test::FileBytes(better), test::FileBytes(lesser));
  tight.MemoryBudget = least - 1;
  EXPECT_THROW(SavePicture(WorkingBitmap(picture), dir.filePath(QStringLiteral("refused.webp")), tight), MemoryBudgetError);
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("refused.webp"))));
}

// A damaged or cut file is refused with an ImageFileError, never a crash;
// a header that claims a picture beyond the limits is refused before any
// decoding.
TEST(MoreFormats, CutAndHostileFilesAreRefused) {
  QTemporaryDir dir;
  const char* names[] = {"rgb8-lzw.tif", "rgb8-zip-tiles.tif", "rgb8-jpeg.tif", "lossless.webp",
                         "animated.webp", "rgb.heic", "rgba.avif"};
  for (const char* name : names) {
    const QByteArray whole = test::FileBytes(Fixture(QString::fromUtf8(name)));
    const QString cut = dir.filePath(QStringLiteral("cut.") + QString::fromUtf8(name).section(u'.', -1));
    for (const qsizetype size : {qsizetype{0}, qsizetype{8}, qsizetype{16}, whole.size() / 3, whole.size() - 1}) {
      ASSERT_TRUE(test::WriteFileBytes(cut, whole.left(size)));
      try {
        (void)LoadPicture(cut);
      } catch (const ImageFileError&) {
      }
    }
  }
  // rgb8.tif's width, in its first directory, said to be 65535 and the
  // height 4 billion: beyond the pixel limit.
  QByteArray tiff = test::FileBytes(Fixture(QStringLiteral("rgb8-lzw.tif")));
  const QString hostile = dir.filePath(QStringLiteral("hostile.tif"));
  const auto ifd = static_cast<qsizetype>(static_cast<unsigned char>(tiff[4]) | static_cast<unsigned char>(tiff[5]) << 8);
  const int entries = static_cast<unsigned char>(tiff[ifd]);
  for (int e = 0; e < entries; ++e) {
    const qsizetype at = ifd + 2 + 12 * e;
    const int tag = static_cast<unsigned char>(tiff[at]) | static_cast<unsigned char>(tiff[at + 1]) << 8;
    if (tag == 257) tiff.replace(at + 2, 10, QByteArray("\x04\x00\x01\x00\x00\x00\x00\x00\x00\xF0", 10));
  }
  ASSERT_TRUE(test::WriteFileBytes(hostile, tiff));
  EXPECT_THROW(LoadPicture(hostile), ImageFormatError);
  // A lossless WebP header (VP8L) that claims 16384 × 16384 pixels.
  QByteArray webp = test::FileBytes(Fixture(QStringLiteral("lossless.webp")));
  ASSERT_EQ(webp.mid(12, 4), QByteArray("VP8L"));
  const std::uint32_t sides = 16383u | 16383u << 14;
  for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<char>((sides >> (8 * i)) & 0xFF);
  ASSERT_TRUE(test::WriteFileBytes(dir.filePath(QStringLiteral("big.webp")), webp));
  EXPECT_THROW(LoadPicture(dir.filePath(QStringLiteral("big.webp"))), ImageFileError);
}

}  // namespace
}  // namespace velmora
