// BMP files as streams of rows: the rows, layout and gaps are the same
// whatever the band height and equal the pinned digests of the corpus, and
// the bytes written are the same whatever the bands the rows come in.

#include "core/imagefiles/BmpRowStreams.h"
#include "core/support/Errors.h"
#include "support/RowStreams.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <map>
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

// The outcomes the corpus pins: the decoded digests of the suite's pictures
// (made once by an independent decoder; "b/rgb16-880.bmp" → md5) and the
// regression files' expected outcomes (file → "ok" or a part of the error).
std::map<QString, std::string> PinnedDigests() {
  std::map<QString, std::string> out;
  const QByteArray text = test::FileBytes(test::DataFile(QStringLiteral("bmpsuite/digests.txt")));
  for (const QByteArray& line : text.split('\n')) {
    const QList<QByteArray> parts = line.trimmed().split(' ');
    if (parts.size() == 3)
      out[test::DataFile(QStringLiteral("bmpsuite/") + QString::fromUtf8(parts[0]))] = parts[2].toStdString();
  }
  return out;
}

std::map<QString, test::ExpectedOutcome> PinnedOutcomes() {
  std::map<QString, test::ExpectedOutcome> out;
  for (const test::ExpectedOutcome& o : test::ExpectedOutcomes(QStringLiteral("bmp-regressions")))
    out[test::DataFile(QStringLiteral("bmp-regressions/") + o.File)] = o;
  return out;
}

// Every corpus file gives the same rows and gaps whatever the band height
// (one row, a prime, the whole picture at once), the same as loading it
// whole and the same as the pinned digests; a file refused is refused from
// its headers with the loader's words.
TEST(BmpRowSource, EveryFileReadsTheSameInEveryBandHeight) {
  const std::vector<QString> files = BmpFiles();
  ASSERT_GT(files.size(), 80u);
  const std::map<QString, std::string> digests = PinnedDigests();
  const std::map<QString, test::ExpectedOutcome> outcomes = PinnedOutcomes();
  ASSERT_EQ(digests.size(), 56u);
  ASSERT_FALSE(outcomes.empty());
  int read = 0, pinned = 0;
  for (const QString& path : files) {
    SCOPED_TRACE(path.toStdString());
    const Whole whole = LoadWhole(path);
    const auto outcome = outcomes.find(path);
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
      if (whole.error.find("larger than this program accepts") == std::string::npos) {
        EXPECT_EQ(error, whole.error);
      } else {
        EXPECT_FALSE(whole.picture);
      }
      EXPECT_EQ(digests.count(path), 0u) << "a pinned picture is refused: " << error;
      if (outcome != outcomes.end()) {
        EXPECT_FALSE(outcome->second.Loads) << error;
        EXPECT_NE(error.find(outcome->second.Reason.toStdString()), std::string::npos) << error;
      }
      continue;
    }
    if (outcome != outcomes.end()) {
      EXPECT_TRUE(outcome->second.Loads);
    }
    const RowFormat& format = source->Format();
    // The hostile pictures of gigabytes are for the resource-capped tests.
    if (format.PixelBytes() > (std::uint64_t{64} << 20)) continue;
    if (!whole.picture) {
      // Only the pixel limit of pictures held whole may refuse what streams.
      EXPECT_NE(whole.error.find("larger than this program accepts"), std::string::npos) << whole.error;
      continue;
    }
    ++read;
    if (format.Height == 0) {
      EXPECT_TRUE(whole.picture->Empty());
      continue;
    }
    for (const int bandRows : {1, 7, format.Height}) {
      BmpRowSource rows(path);
      const WorkingBitmap picture = test::ReadAllRows(rows, bandRows);
      EXPECT_TRUE(test::SamePicture(picture, *whole.picture)) << "band " << bandRows;
      EXPECT_EQ(rows.Gaps(), whole.gaps) << "band " << bandRows;
      if (const auto digest = digests.find(path); digest != digests.end()) {
        EXPECT_EQ(test::PixelDigest(picture), digest->second) << "band " << bandRows;
        if (bandRows == 1) ++pinned;
      }
    }
  }
  EXPECT_GE(read, 70);  // run-length files included
  EXPECT_EQ(pinned, 56);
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
  ASSERT_GT(source.Format().Height, 0);
  EXPECT_EQ(source.Format().Height, 3355);
  EXPECT_EQ(source.Gaps(), (ReadGaps{true, false}));
  WorkingBitmap band = MakeBand(source.Format().Layout, 4);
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
  ASSERT_GT(source.Format().Height, 0);
  EXPECT_EQ(source.Gaps(), ReadGaps{});
  WorkingBitmap band = MakeBand(source.Format().Layout, 10);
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
    WorkingBitmap band = MakeBand(FormatOf(picture).Layout, 8);
    sink.WriteRows(band, 8);
  }  // destroyed without Finish
  EXPECT_EQ(test::FileBytes(path), QByteArray("old content"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.bmp")});
}

TEST(BmpRowSink, PictureNoBmpFileCanHoldIsRefusedBeforeAnyFileExists) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("huge.bmp"));
  RowFormat format;
  format.Layout = RowLayout(65535, 32);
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
