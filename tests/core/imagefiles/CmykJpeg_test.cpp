// Four-component JPEG files (print files): CMYK and YCCK, with Adobe's
// inverted storage or plain ink values, with and without an ICC profile for
// the inks, decode to red, green and blue; the profile is never kept.

#include "core/imagefiles/CmykColors.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/job/FramingJob.h"
#include "core/support/Errors.h"
#include "support/PhotoFiles.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

#include <jpeglib.h>
#include <lcms2.h>

namespace velmora {
namespace {

using Inks = std::array<std::uint8_t, 4>;  // C, M, Y, K: 0 no ink, 255 full ink

enum class Storage { CmykAdobe, YcckAdobe, CmykPlain };

// Writes a four-component JPEG with libjpeg at quality 100. With Adobe's
// marker the samples are stored as 255 − ink, as Photoshop stores them;
// without it, as the ink values themselves.
QByteArray InkJpeg(int w, int h, const std::function<Inks(int, int)>& inks, Storage storage,
                   const QByteArray& icc = {}) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, storage == Storage::YcckAdobe ? JCS_YCCK : JCS_CMYK);
  c.write_Adobe_marker = storage != Storage::CmykPlain;
  jpeg_set_quality(&c, 100, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!icc.isEmpty())
    jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.constData()), static_cast<unsigned>(icc.size()));
  std::vector<unsigned char> row(static_cast<std::size_t>(w) * 4);
  const unsigned flip = storage == Storage::CmykPlain ? 0 : 255;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Inks k = inks(x, y);
      for (std::size_t i = 0; i < 4; ++i) row[static_cast<std::size_t>(x) * 4 + i] = static_cast<unsigned char>(k[i] ^ flip);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray file(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
  std::free(buffer);
  return file;
}

// A CMYK profile (output class, Lab connection space, a table of 9 points
// per ink) whose inks take away other primaries than their names say: cyan
// takes blue, magenta red, yellow green. Cyan ink then shows yellow where
// the plain conversion shows cyan, so a test sees which conversion ran.
int SwappedInks(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const double c = in[0] / 65535.0, m = in[1] / 65535.0, y = in[2] / 65535.0, k = in[3] / 65535.0;
  const double rgb[3] = {(1 - m) * (1 - k), (1 - y) * (1 - k), (1 - c) * (1 - k)};
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncodedV2(out, &lab);
  return TRUE;
}

QByteArray SwappedInkProfile() {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* table = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(table, SwappedInks, toLab, 0);
  cmsPipelineInsertStage(lut, cmsAT_BEGIN, table);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);  // lut16 tables: any pipeline of one table can be saved
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "Velmora test CMYK (inks swapped)");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, text);
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsMLUfree(text);
  cmsCloseProfile(p);
  cmsPipelineFree(lut);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return bytes;
}

// Four patches of 16 × 16 pixels side by side: no ink, cyan, magenta with
// yellow, half black.
constexpr Inks kPatches[4] = {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}};
Inks Patch(int x, int) { return kPatches[x / 16]; }

TEST(CmykJpeg, FourComponentFilesDecodeToTheirColours) {
  const QByteArray swapped = SwappedInkProfile();
  const PixelColor plain[4] = {MakeColor(255, 255, 255), MakeColor(0, 255, 255), MakeColor(255, 0, 0), test::Gray(127)};
  const PixelColor throughProfile[4] = {MakeColor(255, 255, 255), MakeColor(255, 255, 0), MakeColor(0, 0, 255),
                                        test::Gray(127)};
  struct Case {
    const char* name;
    Storage storage;
    bool profile;
  };
  const Case cases[] = {
      {"CMYK with Adobe's marker (inverted)", Storage::CmykAdobe, false},
      {"YCCK with Adobe's marker (inverted)", Storage::YcckAdobe, false},
      {"CMYK without the marker (ink values)", Storage::CmykPlain, false},
      {"CMYK with Adobe's marker and a profile", Storage::CmykAdobe, true},
      {"YCCK with Adobe's marker and a profile", Storage::YcckAdobe, true},
      {"CMYK without the marker, with a profile", Storage::CmykPlain, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    JpegPicture jpeg;
    jpeg.LoadFromData(InkJpeg(64, 16, Patch, k.storage, k.profile ? swapped : QByteArray()), QStringLiteral("ink.jpg"));
    EXPECT_EQ(jpeg.Components(), 4);
    EXPECT_EQ(jpeg.Metadata().Icc.isEmpty(), !k.profile) << "read with the header";
    WorkingBitmap b;
    ASSERT_NO_THROW(b.Assign(jpeg));
    ASSERT_EQ(b.BitsPerPixel(), 24);
    EXPECT_TRUE(jpeg.Metadata().Icc.isEmpty()) << "the inks' profile does not stay with the RGB picture";
    for (int i = 0; i < 4; ++i) {
      const PixelColor want = (k.profile ? throughProfile : plain)[i];
      const PixelColor got = b.GetPixel(16 * i + 8, 8);
      EXPECT_NEAR(test::R(got), test::R(want), 8) << "patch " << i;
      EXPECT_NEAR(test::G(got), test::G(want), 8) << "patch " << i;
      EXPECT_NEAR(test::B(got), test::B(want), 8) << "patch " << i;
    }
  }
}

// The plain conversion's formula on its corners and in between: light that
// each ink and the black ink let through, never clipped.
TEST(CmykJpeg, PlainConversionMultipliesTheLightThatInksLetThrough) {
  struct Case { unsigned c, m, y, k; int r, g, b; };
  const Case cases[] = {
      {0, 0, 0, 0, 255, 255, 255},  {255, 255, 255, 0, 0, 0, 0},     {0, 0, 0, 255, 0, 0, 0},
      {255, 0, 0, 0, 0, 255, 255},  {128, 0, 0, 128, 63, 127, 127}, {200, 200, 200, 200, 12, 12, 12},
  };
  for (const Case& k : cases) {
    std::uint8_t r = 0, g = 0, b = 0;
    CmykToRgb::PlainInks(k.c, k.m, k.y, k.k, r, g, b);
    EXPECT_EQ(r, k.r) << k.c << " " << k.k;
    EXPECT_EQ(g, k.g);
    EXPECT_EQ(b, k.b);
  }
}

// A print file through the job: an RGB file without the inks' profile.
TEST(CmykJpeg, FramedPrintFileIsPlainRgb) {
  QTemporaryDir dir;
  const QString source = dir.filePath(QStringLiteral("print.jpg"));
  ASSERT_TRUE(test::WriteFileBytes(source, InkJpeg(64, 32, Patch, Storage::CmykAdobe, SwappedInkProfile())));
  for (const char* kind : {"jpg", "png"}) {
    SCOPED_TRACE(kind);
    const QString out = dir.filePath(QStringLiteral("framed.") + QLatin1String(kind));
    ASSERT_EQ(RunFramingJob(source, out, FrameSettings{}, {}).Status, FramingStatus::Framed);
    const QByteArray file = test::FileBytes(out);
    if (std::string(kind) == "jpg") {
      for (const test::JpegSegment& s : test::JpegSegments(file)) {
        EXPECT_NE(s.code, 0xE2) << "no profile";
        EXPECT_NE(s.code, 0xEE) << "no Adobe marker";
        if (s.code == 0xC0) {
          EXPECT_EQ(static_cast<int>(s.body[5]), 3) << "three components";
        }
      }
    } else {
      for (const test::PngChunk& c : test::PngChunks(file)) EXPECT_NE(c.type, "iCCP");
    }
  }
}

// A real print file against the same picture stored as YCbCr. Its inks were
// made through a press profile that the file does not carry, so the plain
// conversion comes out darker than the twin (by 35 levels per channel on
// average, as ImageMagick's reading of it does too); samples taken without
// Adobe's inversion, or channels in the wrong order, are off by more than
// a hundred.
TEST(CmykJpeg, PrintFileLooksLikeItsRgbTwin) {
  JpegPicture cmyk;
  cmyk.LoadFromFile(test::DataFile(QStringLiteral("jpeg/go/video-001.cmyk.jpg")));
  JpegPicture rgb;
  rgb.LoadFromFile(test::DataFile(QStringLiteral("jpeg/go/video-001.jpg")));
  const WorkingBitmap& a = cmyk.Bitmap();
  const WorkingBitmap& b = rgb.Bitmap();
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  double total = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const PixelColor p = a.GetPixel(x, y), q = b.GetPixel(x, y);
      total += std::abs(test::R(p) - test::R(q)) + std::abs(test::G(p) - test::G(q)) + std::abs(test::B(p) - test::B(q));
    }
  const double mean = total / (3.0 * a.Width() * a.Height());
  EXPECT_LT(mean, 45.0) << "mean difference per channel";
}

// Two components are neither gray nor colour.
TEST(CmykJpeg, OtherComponentCountsAreRefused) {
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 8;
  c.image_height = 8;
  c.input_components = 2;
  c.in_color_space = JCS_UNKNOWN;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(16, 100);
  for (int y = 0; y < 8; ++y) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const QByteArray file(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(size));
  std::free(buffer);
  JpegPicture p;
  p.LoadFromData(file, QStringLiteral("two.jpg"));
  try {
    p.Bitmap();
    ADD_FAILURE() << "decoding should have failed";
  } catch (const ImageFormatError& error) {
    EXPECT_TRUE(error.Problem().contains(QStringLiteral("2 colour components"))) << error.what();
  }
}

}  // namespace
}  // namespace velmora
