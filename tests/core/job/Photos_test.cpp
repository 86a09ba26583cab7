// Photos through the framing job: turned upright by their EXIF orientation
// before the frame, their metadata carried into JPEG and PNG files, left out
// with the strip option and for BMP, damaged EXIF blocks ignored, and files
// without metadata written exactly as before metadata were kept.

#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/job/FramingJob.h"
#include "support/PhotoFiles.h"
#include "support/ExifReading.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <libexif/exif-data.h>
#include <libexif/exif-utils.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace velmora {
namespace {

using test::DataFile;
using test::FileBytes;

QString Photo(const char* name) { return DataFile(QStringLiteral("photos/") + QLatin1String(name)); }

// Thin frame without the black line, lit at the upper right: a picture
// mirrored left to right, or turned the wrong way, shows its light edges
// elsewhere.
FrameSettings ThinFrame() {
  FrameSettings s;
  s.FrameThickness = 4;
  s.FrameDistinctness = 100;
  s.BlackBorder = false;
  s.LightenCorner = LitCorner::UpperRight;
  return s;
}

PhotoMetadata MetadataOf(const QString& path) {
  if (PictureKindOf(path) == PictureKind::Jpg) {
    JpegPicture jpeg;
    jpeg.LoadFromFile(path);
    return jpeg.Metadata();
  }
  PngPicture png;
  png.LoadFromFile(path);
  return png.Metadata();
}

WorkingBitmap PictureOf(const QString& path) {
  WorkingBitmap b;
  if (PictureKindOf(path) == PictureKind::Jpg) {
    JpegPicture jpeg;
    jpeg.LoadFromFile(path);
    b.Assign(jpeg);
  } else if (PictureKindOf(path) == PictureKind::Png) {
    PngPicture png;
    png.LoadFromFile(path);
    b.Assign(png);
  } else {
    b.LoadFromFile(path);
  }
  return b;
}

using test::Exif;
using test::ReadExif;

std::string TextOf(ExifData* d, ExifIfd ifd, ExifTag tag) {
  ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
  if (!e) return "(none)";
  char text[256];
  return exif_entry_get_value(e, text, sizeof text);
}

int OrientationOf(ExifData* d) {
  ExifEntry* e = exif_content_get_entry(d->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  return e ? exif_get_short(e->data, exif_data_get_byte_order(d)) : 0;
}

int Brightness(PixelColor c) { return test::R(c) + test::G(c) + test::B(c); }

// A written file's density: the JFIF unit and numbers of a JPEG file, the
// pHYs chunk's numbers and unit of a PNG file (nothing without one), the
// pixels per metre of a BMP file.
struct Density {
  int unit = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  friend bool operator==(const Density&, const Density&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Density& d) {
    return o << "unit " << d.unit << ", " << d.x << " x " << d.y;
  }
};

std::uint32_t Be16At(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t Le32At(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Where the density fields of a JPEG file's JFIF marker start: the writer
// puts the marker right after the start of the image.
constexpr qsizetype kJfifUnitAt = 13;

bool HasJfifFirst(const QByteArray& jpeg) {
  return jpeg.size() > 20 && jpeg.mid(2, 2) == QByteArray("\xFF\xE0", 2) && jpeg.mid(6, 5) == QByteArray("JFIF\0", 5);
}

Density DensityOf(const QByteArray& file, const QString& kind) {
  if (kind == QLatin1String("jpg")) {
    if (!HasJfifFirst(file)) return {-1, 0, 0};
    return {static_cast<unsigned char>(file[kJfifUnitAt]), Be16At(file, kJfifUnitAt + 1), Be16At(file, kJfifUnitAt + 3)};
  }
  if (kind == QLatin1String("png")) {
    for (const test::PngChunk& c : test::PngChunks(file))
      if (c.type == "pHYs" && c.data.size() == 9)
        return {static_cast<unsigned char>(c.data[8]), test::Be32At(c.data, 0), test::Be32At(c.data, 4)};
    return {};
  }
  return {0, Le32At(file, 38), Le32At(file, 42)};
}

// The file with its density taken out, as it was written before densities
// were carried: a JPEG file's JFIF marker says unit 0, 1 × 1; a PNG file
// has no pHYs chunk; a BMP file has 0 pixels per metre.
QByteArray WithoutDensity(QByteArray file, const QString& kind) {
  if (kind.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0) {
    if (HasJfifFirst(file)) file.replace(kJfifUnitAt, 5, QByteArray("\x00\x00\x01\x00\x01", 5));
  } else if (kind.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0) {
    QByteArray kept = file.left(8);
    for (const test::PngChunk& c : test::PngChunks(file))
      if (c.type != "pHYs") kept += test::PngChunkBytes(c.type, c.data);
    file = kept;
  } else {
    file.replace(38, 8, QByteArray(8, '\0'));
  }
  return file;
}

class PhotosTest : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }
};

// The upright picture (64 × 32: red, green / blue, yellow) from each of the
// eight stored forms: the quadrants where the viewer sees them, the light
// edges at the top and the right, the written file upright and saying so.
TEST_F(PhotosTest, EveryOrientationFramesUpright) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE("orientation " + std::to_string(n));
    const QString source = Photo(("orient-" + std::to_string(n) + ".jpg").c_str());
    for (const char* kind : {"png", "jpg"}) {
      const QString out = Path(QStringLiteral("framed.") + QLatin1String(kind));
      ASSERT_EQ(RunFramingJob(source, out, ThinFrame(), {}).Status, FramingStatus::Framed);
      const WorkingBitmap b = PictureOf(out);
      ASSERT_EQ(b.Width(), 64);
      ASSERT_EQ(b.Height(), 32);
      const Exif exif = ReadExif(MetadataOf(out).Exif);
      ASSERT_TRUE(exif);
      EXPECT_EQ(OrientationOf(exif.get()), 1) << kind;
      if (std::string(kind) == "jpg") continue;  // the pixels are checked in the lossless file

      const auto near = [](PixelColor c, PixelColor want) {
        return std::abs(test::R(c) - test::R(want)) < 24 && std::abs(test::G(c) - test::G(want)) < 24 &&
               std::abs(test::B(c) - test::B(want)) < 24;
      };
      EXPECT_TRUE(near(b.GetPixel(16, 8), MakeColor(255, 0, 0))) << "red at the upper left";
      EXPECT_TRUE(near(b.GetPixel(48, 8), MakeColor(0, 255, 0))) << "green at the upper right";
      EXPECT_TRUE(near(b.GetPixel(16, 24), MakeColor(0, 0, 255))) << "blue at the lower left";
      EXPECT_TRUE(near(b.GetPixel(48, 24), MakeColor(255, 255, 0))) << "yellow at the lower right";
      EXPECT_GT(Brightness(b.GetPixel(16, 0)), Brightness(b.GetPixel(16, 8))) << "top edge lightened";
      EXPECT_GT(Brightness(b.GetPixel(63, 8)), Brightness(b.GetPixel(48, 8))) << "right edge lightened";
      // Darkening barely moves these saturated colours; it must not lighten.
      EXPECT_LE(Brightness(b.GetPixel(0, 8)), Brightness(b.GetPixel(16, 8))) << "left edge not lightened";
      EXPECT_LE(Brightness(b.GetPixel(16, 31)), Brightness(b.GetPixel(16, 24))) << "bottom edge not lightened";
    }
  }
}

// A PNG with an eXIf chunk is turned the same way.
TEST_F(PhotosTest, PngWithExifChunkFramesUpright) {
  const QString out = Path(QStringLiteral("framed.png"));
  ASSERT_EQ(RunFramingJob(Photo("orient-6.png"), out, ThinFrame(), {}).Status, FramingStatus::Framed);
  const WorkingBitmap b = PictureOf(out);
  ASSERT_EQ(b.Width(), 64);
  ASSERT_EQ(b.Height(), 32);
  EXPECT_GT(test::R(b.GetPixel(16, 8)), 200);
  EXPECT_GT(test::G(b.GetPixel(48, 8)), 200);
  EXPECT_LT(test::R(b.GetPixel(48, 8)), 60);
  const Exif exif = ReadExif(MetadataOf(out).Exif);
  ASSERT_TRUE(exif);
  EXPECT_EQ(OrientationOf(exif.get()), 1);
}

// Without turning, the frame lies on the stored rows and the tag stays.
TEST_F(PhotosTest, KeepingTheStoredOrientationFramesTheStoredRows) {
  FramingOptions keep;
  keep.TurnUpright = false;
  for (const char* name : {"orient-6.jpg", "orient-6.png"}) {
    SCOPED_TRACE(name);
    const QString out = Path(QStringLiteral("framed.png"));
    ASSERT_EQ(RunFramingJobWith(Photo(name), out, ThinFrame(), {}, keep).Status, FramingStatus::Framed);
    const WorkingBitmap b = PictureOf(out);
    ASSERT_EQ(b.Width(), 32);
    ASSERT_EQ(b.Height(), 64);
    // Stored a quarter turn back: the upright top row is the stored left column.
    EXPECT_GT(Brightness(b.GetPixel(8, 0)), Brightness(b.GetPixel(8, 8))) << "stored top edge lightened";
    const Exif exif = ReadExif(MetadataOf(out).Exif);
    ASSERT_TRUE(exif);
    EXPECT_EQ(OrientationOf(exif.get()), 6);
  }
}

// What travels into each kind of file, with and without the strip option.
TEST_F(PhotosTest, MetadataTravelIntoJpegAndPngFilesOnly) {
  const QByteArray profile = FileBytes(Photo("wide-rgb.icc"));
  ASSERT_FALSE(profile.isEmpty());
  for (const char* source : {"orient-6.jpg", "orient-6.png"}) {
    for (const char* kind : {"jpg", "png", "bmp"}) {
      for (const bool strip : {false, true}) {
        SCOPED_TRACE(std::string(source) + " to " + kind + (strip ? ", stripped" : ""));
        FramingOptions options;
        options.KeepMetadata = !strip;
        const QString out = Path(QStringLiteral("framed.") + QLatin1String(kind));
        ASSERT_EQ(RunFramingJobWith(Photo(source), out, ThinFrame(), {}, options).Status, FramingStatus::Framed);
        const QByteArray file = FileBytes(out);

        if (std::string(kind) == "bmp" || strip) {
          // The same bytes as from a copy of the source without metadata.
          if (std::string(kind) == "jpg") {
            for (const test::JpegSegment& s : test::JpegSegments(file))
              EXPECT_TRUE(s.code != 0xE1 && s.code != 0xE2) << "marker " << s.code;
          } else if (std::string(kind) == "png") {
            for (const test::PngChunk& c : test::PngChunks(file))
              EXPECT_TRUE(c.type == "IHDR" || c.type == "IDAT" || c.type == "IEND") << c.type;
          }
          continue;
        }

        const PhotoMetadata m = MetadataOf(out);
        const Exif exif = ReadExif(m.Exif);
        ASSERT_TRUE(exif);
        EXPECT_EQ(OrientationOf(exif.get()), 1);
        EXPECT_EQ(TextOf(exif.get(), EXIF_IFD_0, EXIF_TAG_MAKE), "Acme");
        EXPECT_EQ(TextOf(exif.get(), EXIF_IFD_0, EXIF_TAG_MODEL), "Velmora Test Camera");
        EXPECT_EQ(TextOf(exif.get(), EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL), "2024:05:06 07:08:09");
        EXPECT_EQ(TextOf(exif.get(), EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME), "1/100 sec.");
        EXPECT_NE(TextOf(exif.get(), EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE)), "(none)");
        EXPECT_EQ(exif->data, nullptr) << "the thumbnail shows the unframed picture";
        EXPECT_EQ(exif->ifd[EXIF_IFD_1]->count, 0u);
        EXPECT_TRUE(m.Xmp.contains("Velmora test photo"));
        EXPECT_TRUE(m.Xmp.contains("<tiff:Orientation>1</tiff:Orientation>")) << m.Xmp.toStdString();
        EXPECT_EQ(m.Icc, profile);

        if (std::string(kind) == "jpg") {
          std::vector<int> codes;
          for (const test::JpegSegment& s : test::JpegSegments(file))
            if (s.code >= 0xE0 && s.code <= 0xEF) codes.push_back(s.code);
          EXPECT_EQ(codes, (std::vector<int>{0xE0, 0xE1, 0xE1, 0xE2})) << "JFIF, EXIF, XMP, ICC";
        } else {
          std::vector<std::string> types;
          for (const test::PngChunk& c : test::PngChunks(file))
            if (types.empty() || types.back() != c.type) types.push_back(c.type);
          EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "iCCP", "eXIf", "iTXt", "IDAT", "IEND"}));
        }
      }
    }
  }
}

// Files without metadata come out as they did before metadata were kept,
// whatever the options: digests of files written then. Where the source has
// a density, the file now states it, and a fourth column keeps the digest
// pinned before: the file with its density taken out must still give it, so
// the density fields are all that changed.
TEST_F(PhotosTest, FilesWithoutMetadataAreWrittenAsBefore) {
  const QList<QByteArray> lines = FileBytes(DataFile(QStringLiteral("photos/plain-digests.txt"))).split('\n');
  int checked = 0;
  for (const QByteArray& line : lines) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> f = line.split(' ');
    ASSERT_TRUE(f.size() == 3 || f.size() == 4) << line.toStdString();
    for (const bool strip : {false, true}) {
      for (const bool turn : {false, true}) {
        SCOPED_TRACE(line.toStdString() + (strip ? " stripped" : "") + (turn ? "" : " not turned"));
        const QString out = Path(QStringLiteral("framed.") + QString::fromLatin1(f[1]));
        FramingOptions options;
        options.KeepMetadata = !strip;
        options.TurnUpright = turn;
        ASSERT_EQ(RunFramingJobWith(DataFile(QString::fromLatin1(f[0])), out, FrameSettings{}, {}, options).Status,
                  FramingStatus::Framed);
        const QByteArray written = FileBytes(out);
        EXPECT_EQ(QCryptographicHash::hash(written, QCryptographicHash::Sha256).toHex(), f[2]);
        if (f.size() == 4) {
          EXPECT_EQ(QCryptographicHash::hash(WithoutDensity(written, QString::fromLatin1(f[1])),
                                             QCryptographicHash::Sha256)
                        .toHex(),
                    f[3]);
        }
      }
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "the digest list is empty";
}

// A JPEG file's JFIF density in dots per inch or centimetre travels into
// every destination: the same numbers and unit in a JPEG file, pixels per
// metre in pHYs and in a BMP file, turned with the picture. An aspect ratio
// alone (unit 0) is no density, and the JPEG file then has the plain
// 1 × 1. orient-6.jpg's EXIF block says "no unit, 1 × 1": the JFIF marker
// is the one taken.
TEST_F(PhotosTest, JfifDensityTravelsIntoEveryDestination) {
  struct Case {
    const char* source;
    Density jfif;  // written into the source's JFIF marker
    Density jpg, png, bmp;
  };
  const Case cases[] = {
      {"jpeg/go/video-001.jpg", {1, 72, 72}, {1, 72, 72}, {1, 2835, 2835}, {0, 2835, 2835}},
      {"jpeg/go/video-001.jpg", {2, 28, 28}, {2, 28, 28}, {1, 2800, 2800}, {0, 2800, 2800}},
      {"jpeg/go/video-001.jpg", {1, 300, 150}, {1, 300, 150}, {1, 11811, 5906}, {0, 11811, 5906}},
      {"jpeg/go/video-001.jpg", {0, 1, 2}, {0, 1, 1}, {}, {0, 0, 0}},
      {"jpeg/go/video-001.jpg", {3, 72, 72}, {0, 1, 1}, {}, {0, 0, 0}},
      {"photos/orient-6.jpg", {1, 72, 96}, {1, 96, 72}, {1, 3780, 2835}, {0, 3780, 2835}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.source) + " with " + testing::PrintToString(k.jfif));
    QByteArray source = FileBytes(DataFile(QLatin1String(k.source)));
    ASSERT_TRUE(HasJfifFirst(source));
    source[kJfifUnitAt] = static_cast<char>(k.jfif.unit);
    for (int i = 0; i < 2; ++i) {
      const std::uint32_t v = i == 0 ? k.jfif.x : k.jfif.y;
      source[kJfifUnitAt + 1 + 2 * i] = static_cast<char>(v >> 8);
      source[kJfifUnitAt + 2 + 2 * i] = static_cast<char>(v & 0xFF);
    }
    const QString in = Path(QStringLiteral("source.jpg"));
    ASSERT_TRUE(test::WriteFileBytes(in, source));
    for (const auto& [kind, expected] : {std::pair{QStringLiteral("jpg"), k.jpg}, std::pair{QStringLiteral("png"), k.png},
                                          std::pair{QStringLiteral("bmp"), k.bmp}}) {
      SCOPED_TRACE(kind.toStdString());
      const QString out = Path(QStringLiteral("framed.") + kind);
      ASSERT_EQ(RunFramingJob(in, out, FrameSettings{}, {}).Status, FramingStatus::Framed);
      EXPECT_EQ(DensityOf(FileBytes(out), kind), expected);
    }
  }
}

// Damaged and hostile EXIF blocks that say orientation 6: the picture is
// framed as stored and the block is not written; the rest of the metadata
// still travels.
TEST_F(PhotosTest, DamagedExifIsIgnoredAndThePictureStillFrames) {
  using test::TiffBuilder;
  using E = TiffBuilder::Entry;
  const E six{test::kTagOrientation, 3, 1, 6};
  struct Case {
    const char* name;
    QByteArray tiff;
  };
  std::vector<Case> cases;
  {
    TiffBuilder t(0xFFFF0000u);
    t.Directory({six});
    cases.push_back({"first directory outside the block", t.Bytes()});
  }
  {
    TiffBuilder t;
    t.Directory({six, {test::kTagMake, 2, 20, 0x7FFF0000u}});
    cases.push_back({"a value outside the block", t.Bytes()});
  }
  {
    TiffBuilder t;
    t.Directory({six, {test::kTagExifPointer, 4, 1, 8}});
    cases.push_back({"the EXIF directory is the first directory", t.Bytes()});
  }
  {
    TiffBuilder t;
    const std::uint32_t exif = 8 + 2 + 2 * 12 + 4;
    t.Directory({six, {test::kTagExifPointer, 4, 1, exif}});
    t.Directory({{test::kTagInteropPointer, 4, 1, exif}});
    cases.push_back({"the interoperability directory loops back to the EXIF directory", t.Bytes()});
  }
  {
    TiffBuilder t;
    t.Directory({six}, 0, 0xFFFF);
    cases.push_back({"a directory claiming 65535 entries", t.Bytes()});
  }
  {
    TiffBuilder t;
    t.Directory({six, {test::kTagMake, 4, 0x40000000u, 8}});
    cases.push_back({"an entry of 2^30 values", t.Bytes()});
  }
  {
    TiffBuilder t;
    t.Directory({six, {test::kTagMake, 99, 4, 0}});
    cases.push_back({"an entry of no TIFF type", t.Bytes()});
  }
  {
    QByteArray t = TiffBuilder().Bytes();
    t[0] = 'X';
    cases.push_back({"no TIFF header", t + QByteArray(20, '\0')});
  }

  // A small upright-looking picture, stored 40 wide and 24 high.
  QTemporaryDir work;
  const QString plainJpg = work.filePath(QStringLiteral("plain.jpg"));
  const QString plainPng = work.filePath(QStringLiteral("plain.png"));
  {
    JpegPicture j;
    j.Assign(test::PhotoLike(40, 24));
    j.SaveToFile(plainJpg);
    PngPicture p;
    p.Assign(test::PhotoLike(40, 24));
    p.SaveToFile(plainPng);
  }
  const QByteArray xmp("<x:xmpmeta xmlns:x='adobe:ns:meta/'>kept</x:xmpmeta>");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const QString jpg = Path(QStringLiteral("hostile.jpg"));
    const QString png = Path(QStringLiteral("hostile.png"));
    QByteArray jpeg = test::WithJpegSegment(FileBytes(plainJpg), 0xE1, QByteArray("Exif\0\0", 6) + k.tiff);
    jpeg = test::WithJpegSegment(jpeg, 0xE1, QByteArray("http://ns.adobe.com/xap/1.0/", 29) + xmp);
    ASSERT_TRUE(test::WriteFileBytes(jpg, jpeg));
    ASSERT_TRUE(test::WriteFileBytes(png, test::WithPngChunk(FileBytes(plainPng), test::PngChunkBytes("eXIf", k.tiff))));
    for (const QString& source : {jpg, png}) {
      for (const char* kind : {"jpg", "png"}) {
        const QString out = Path(QStringLiteral("framed.") + QLatin1String(kind));
        ASSERT_EQ(RunFramingJob(source, out, ThinFrame(), {}).Status, FramingStatus::Framed);
        const WorkingBitmap b = PictureOf(out);
        EXPECT_EQ(b.Width(), 40) << "not turned";
        EXPECT_EQ(b.Height(), 24);
        const PhotoMetadata m = MetadataOf(out);
        EXPECT_TRUE(m.Exif.isEmpty());
        if (source == jpg) {
          EXPECT_EQ(m.Xmp, xmp);
        }
      }
    }
  }
}

// The thumbnail directory is dropped with the thumbnail, whatever it holds:
// one that points back at the first directory leaves nothing behind.
TEST_F(PhotosTest, AThumbnailDirectoryLoopingBackIsDropped) {
  test::TiffBuilder t;
  t.Directory({{test::kTagOrientation, 3, 1, 6}}, 8);
  QTemporaryDir work;
  const QString plain = work.filePath(QStringLiteral("plain.png"));
  PngPicture p;
  p.Assign(test::PhotoLike(40, 24));
  p.SaveToFile(plain);
  const QString source = Path(QStringLiteral("loop.png"));
  ASSERT_TRUE(test::WriteFileBytes(source, test::WithPngChunk(FileBytes(plain), test::PngChunkBytes("eXIf", t.Bytes()))));
  const QString out = Path(QStringLiteral("framed.png"));
  ASSERT_EQ(RunFramingJob(source, out, ThinFrame(), {}).Status, FramingStatus::Framed);
  EXPECT_EQ(PictureOf(out).Width(), 24) << "turned";
  const Exif exif = ReadExif(MetadataOf(out).Exif);
  ASSERT_TRUE(exif);
  EXPECT_EQ(OrientationOf(exif.get()), 1);
  EXPECT_EQ(exif->ifd[EXIF_IFD_1]->count, 0u);
}

// A gAMA chunk that changes the samples already turned them into the
// display's; the profile, which describes the file's samples, stays behind.
// gAMA 45455 leaves the samples as they are, and the profile travels.
TEST_F(PhotosTest, AProfileTravelsOnlyWithTheSamplesItDescribes) {
  const QByteArray profile = FileBytes(Photo("wide-rgb.icc"));
  uLongf packedSize = compressBound(static_cast<uLong>(profile.size()));
  QByteArray packed(static_cast<qsizetype>(packedSize), '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(profile.constData()),
            static_cast<uLong>(profile.size()), 9);
  packed.resize(static_cast<qsizetype>(packedSize));
  const QByteArray iccp = test::PngChunkBytes("iCCP", QByteArray("icc\0\0", 5) + packed);
  PngPicture p;
  p.Assign(test::PhotoLike(40, 24));
  const QString plain = Path(QStringLiteral("plain.png"));
  p.SaveToFile(plain);
  const auto gama = [](std::uint32_t g) {
    QByteArray v(4, '\0');
    for (int i = 0; i < 4; ++i) v[i] = static_cast<char>((g >> (24 - 8 * i)) & 0xFF);
    return test::PngChunkBytes("gAMA", v);
  };
  struct Case {
    const char* name;
    QByteArray chunks;
    bool kept;
  };
  const Case cases[] = {
      {"no gAMA", iccp, true},
      {"gAMA 45455", gama(45455) + iccp, true},
      {"gAMA 100000 (linear samples)", gama(100000) + iccp, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const QString source = Path(QStringLiteral("source.png"));
    ASSERT_TRUE(test::WriteFileBytes(source, test::WithPngChunk(FileBytes(plain), k.chunks)));
    const QString out = Path(QStringLiteral("framed.jpg"));
    ASSERT_EQ(RunFramingJob(source, out, ThinFrame(), {}).Status, FramingStatus::Framed);
    EXPECT_EQ(MetadataOf(out).Icc, k.kept ? profile : QByteArray());
  }
}

}  // namespace
}  // namespace velmora
