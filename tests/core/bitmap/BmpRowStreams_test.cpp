// BMP files as streams of rows: the rows, layout and gaps read band by band
// equal loading the whole file, and the bytes written band by band equal
// writing the whole picture, whatever the row order and band height.

#include "core/bitmap/BmpFile.h"
#include "core/support/Errors.h"
#include "support/RowStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

namespace velmora {
namespace {

std::vector<QString> BmpFiles() {
  std::vector<QString> out;
  for (const char* folder : {"bmpsuite", "bmp-regressions", "hostile"}) {
    QDirIterator it(test::DataFile(QString::fromLatin1(folder)), {QStringLiteral("*.bmp")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What loading a file whole says: its picture and gaps, or its error.
struct Whole {
  std::optional<WorkingBitmap> picture;
  ReadGaps gaps;
  std::string error;
};

Whole LoadWhole(const QString& path) {
  Whole w;
  try {
    WorkingBitmap b;
    b.LoadFromFile(path, &w.gaps);
    w.picture = std::move(b);
  } catch (const ImageFileError& e) {
    w.error = e.what();
  }
  return w;
}

TEST(BmpRowSource, EveryFileStreamsAsItLoadsWhole) {
  const std::vector<QString> files = BmpFiles();
  ASSERT_GT(files.size(), 80u);
  int streamed = 0;
  for (const QString& path : files) {
    SCOPED_TRACE(path.toStdString());
    const Whole whole = LoadWhole(path);
    std::optional<BmpRowSource> source;
    std::string error;
    try {
      source.emplace(path);
    } catch (const ImageFileError& e) {
      error = e.what();
    }
    if (!source) {
      // Refused from the headers: loading refuses it with the same words,
      // unless loading stops first at the pixel limit of pictures held whole.
      if (whole.error.find("larger than this program accepts") == std::string::npos) EXPECT_EQ(error, whole.error);
      else EXPECT_FALSE(whole.picture);
      continue;
    }
    if (!source->Streams()) continue;  // empty: read whole
    // The hostile pictures of gigabytes are for the resource-capped tests.
    if (std::uint64_t{source->Format().PixelBytes()} > (std::uint64_t{64} << 20)) continue;
    if (!whole.picture) {
      // Only the pixel limit of pictures held whole may refuse what streams.
      EXPECT_NE(whole.error.find("larger than this program accepts"), std::string::npos) << whole.error;
      continue;
    }
    ++streamed;
    for (const int bandRows : {1, 7, 64}) {
      BmpRowSource rows(path);
      EXPECT_TRUE(test::SamePicture(test::ReadAllRows(rows, bandRows), *whole.picture)) << "band " << bandRows;
      EXPECT_EQ(rows.Gaps(), whole.gaps);
    }
  }
  EXPECT_GE(streamed, 70);  // run-length files included
}

// A file whose header says it is huge but whose data stop after a few rows:
// beyond the pixel limit of pictures held whole, it streams, the missing
// rows reading as 0 and the gap reported.
TEST(BmpRowSource, RowsBeyondTheDataReadAsZeroAndAreAGap) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("big.bmp"));
  WorkingBitmap small = test::RandomPicture(40000, 3, 24);
  std::vector<std::uint8_t> bytes = SaveBmpToMemory(small);
  const auto claim = [&](std::int32_t rows) {
    // Top-down, so the rows the file holds come first.
    const std::int32_t height = -rows;
    std::memcpy(bytes.data() + 22, &height, 4);
    return test::WriteFileBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
  };
  // 30000 rows (3.6 GB, still within a BMP file) would fill in 1.2
  // gigapixels after the 3 rows there are: more than may be made up.
  ASSERT_TRUE(claim(30000));
  EXPECT_THROW(BmpRowSource{path}, ImageFormatError);
  // 3355 rows fill in 134 million pixels, within the bound (2^27).
  ASSERT_TRUE(claim(3355));

  BmpRowSource source(path);
  ASSERT_TRUE(source.Streams());
  EXPECT_EQ(source.Format().Height, 3355);
  EXPECT_EQ(source.Gaps(), (ReadGaps{true, false}));
  WorkingBitmap band = MakeBand(source.Format().Pattern, 4);
  source.ReadRows(band, 4);
  // Loaded bottom-up, then claimed top-down: stored row k is row k now.
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(0, std::memcmp(band.ScanLine(k), small.Bits() + static_cast<std::size_t>(k) * small.Stride(), small.Stride()));
  EXPECT_TRUE(std::all_of(band.ScanLine(3), band.ScanLine(3) + band.Stride(), [](std::uint8_t v) { return v == 0; }));
}

// A file cut short after the source was opened (another program truncated
// it mid-run) ends the picture early just as a file short from the start.
TEST(BmpRowSource, AFileThatShrinksMidRunIsAGap) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("shrinks.bmp"));
  WorkingBitmap picture = test::RandomPicture(64, 40, 24);
  const std::vector<std::uint8_t> bytes = SaveBmpToMemory(picture);
  ASSERT_TRUE(test::WriteFileBytes(path, QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))));
  BmpRowSource source(path);
  ASSERT_TRUE(source.Streams());
  EXPECT_EQ(source.Gaps(), ReadGaps{});
  WorkingBitmap band = MakeBand(source.Format().Pattern, 10);
  source.ReadRows(band, 10);
  EXPECT_EQ(source.Gaps(), ReadGaps{});
  ASSERT_TRUE(QFile::resize(path, static_cast<qint64>(bytes.size() / 2)));
  // Stored bottom row first: rows 10 to 19 lay in the half cut off, and
  // read as 0, as for a file that was short from the start.
  source.ReadRows(band, 10);
  EXPECT_TRUE(std::all_of(band.Bits(), band.Bits() + band.ImageSize(), [](std::uint8_t v) { return v == 0; }));
  for (int k = 2; k < 4; ++k) source.ReadRows(band, 10);
  source.Finish();
  EXPECT_TRUE(source.Gaps().EndedEarly);
}

WorkingBitmap WithLayout(int bits, bool topDown, bool premultiplied, bool masks, bool core) {
  WorkingBitmap b = test::RandomPicture(37, 23, bits, static_cast<std::uint32_t>(bits * 7 + topDown));
  b.SetTopDown(topDown);
  b.SetPremultipliedAlpha(premultiplied);
  if (masks) b.SetMasks(bits == 16 ? BitFieldMasks{0xF800, 0x07E0, 0x001F} : BitFieldMasks{0xFF0000, 0xFF00, 0xFF});
  b.SetCoreFormat(core);
  b.SetResolution(2835, 3780);
  return b;
}

TEST(BmpRowSink, BytesEqualWritingTheWholePicture) {
  QTemporaryDir dir;
  struct Case { int bits; bool topDown, premultiplied, masks, core; };
  const Case cases[] = {
      {1, false, false, false, false}, {4, true, false, false, false}, {8, false, false, false, true},
      {16, true, false, true, false},  {24, false, false, false, false}, {24, true, false, false, false},
      {32, false, true, false, false}, {32, true, true, false, false},  {32, false, false, true, false},
  };
  for (const Case& c : cases)
    for (const int bandRows : {1, 5, 23, 64}) {
      SCOPED_TRACE(testing::Message() << c.bits << " bits, top-down " << c.topDown << ", band " << bandRows);
      const WorkingBitmap picture = WithLayout(c.bits, c.topDown, c.premultiplied, c.masks, c.core);
      WorkingBitmap copy = picture;
      const std::vector<std::uint8_t> expected = SaveBmpToMemory(copy);
      const QString path = dir.filePath(QStringLiteral("out.bmp"));
      {
        BmpRowSink sink(FormatOf(picture), path);
        test::WriteAllRows(sink, picture, bandRows);
      }
      const QByteArray got = test::FileBytes(path);
      ASSERT_EQ(static_cast<std::size_t>(got.size()), expected.size());
      EXPECT_EQ(0, std::memcmp(got.constData(), expected.data(), expected.size()));
    }
}

TEST(BmpRowSink, EndedEarlyLeavesTheDestinationAsItWas) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("old.bmp"));
  ASSERT_TRUE(test::WriteFileBytes(path, "old content"));
  const WorkingBitmap picture = WithLayout(24, false, false, false, false);
  {
    BmpRowSink sink(FormatOf(picture), path);
    WorkingBitmap band = MakeBand(FormatOf(picture).Pattern, 8);
    sink.WriteRows(band, 8);
  }  // destroyed without Finish
  EXPECT_EQ(test::FileBytes(path), QByteArray("old content"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.bmp")});
}

TEST(BmpRowSink, PictureNoBmpFileCanHoldIsRefusedBeforeAnyFileExists) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("huge.bmp"));
  RowFormat format;
  format.Pattern.Create(65535, 1, 32);
  format.Height = 65535;
  try {
    BmpRowSink sink(format, path);
    FAIL() << "a 16 GiB BMP was accepted";
  } catch (const ImageFormatError& e) {
    EXPECT_NE(std::string(e.what()).find("too large for a BMP file"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace velmora
