// PNG row streams: every file of the PNG suite and of the fuzz findings,
// interlaced or not, gives the same picture, metadata and refusals in bands
// of any height as read whole (PngPicture's loading, all rows at once), and
// the sink writes SaveToFile's bytes whatever bands the rows come in.

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::DataFile;
using Bytes = std::vector<std::uint8_t>;

// Stream walks this list in a circle, one entry per band, and cuts the last band to the rows left.
// A picture of 100 rows begun at entry 0 is read as 1, 7, 64, 3 and 25 rows; begun at entry 3 it
// is read as 3 and 97.
const std::vector<int> kBands = {1, 7, 64, 3, 200};

// Replaces what the file held, since WriteOnly truncates. The bytes are on disk when this returns,
// because the QFile closes as it goes out of scope. A failed ASSERT leaves only this function, not
// the test that called it.
void Put(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// Height is left out, and the caller compares it by itself. The checks are EXPECTs, so one run
// reports each property that differs. Equal strides matter beyond the format: the caller then
// compares rows as raw bytes of one length.
void ExpectSameFormat(const WorkingBitmap& a, const WorkingBitmap& b, const std::string& what) {
  EXPECT_EQ(a.Width(), b.Width()) << what;
  EXPECT_EQ(a.BitsPerPixel(), b.BitsPerPixel()) << what;
  EXPECT_EQ(a.Stride(), b.Stride()) << what;
  EXPECT_EQ(a.ColorTable(), b.ColorTable()) << what;
  EXPECT_EQ(a.Masks(), b.Masks()) << what;
  EXPECT_EQ(a.TopDown(), b.TopDown()) << what;
  EXPECT_EQ(a.XPelsPerMeter(), b.XPelsPerMeter()) << what;
  EXPECT_EQ(a.YPelsPerMeter(), b.YPelsPerMeter()) << what;
  EXPECT_EQ(a.CoreFormat(), b.CoreFormat()) << what;
  EXPECT_EQ(a.PremultipliedAlpha(), b.PremultipliedAlpha()) << what;
  EXPECT_EQ(a.DisplayFormat(), b.DisplayFormat()) << what;
  EXPECT_EQ(a.TransparentKey(), b.TransparentKey()) << what;
  EXPECT_EQ(a.TransparentIndex(), b.TransparentIndex()) << what;
}

// What streaming a file gives: its error, or its picture put together from
// bands of the sizes in kBands, starting at band size `firstBand`.
struct Streamed {
  // Empty when the source was read through Finish. When it is set, `picture` may be unmade or hold
  // only the bands read before the failure, so it must not be compared.
  std::optional<std::string> error;
  WorkingBitmap picture;
  PhotoMetadata metadata;
  std::array<std::uint8_t, 256> gamma{};
  bool interlaced = false;
};

// Metadata, gamma and interlacing are taken before the first row is read, so they show what the
// source knows from its construction alone. Only ImageFileError becomes a result; another
// exception, such as RunStopped, passes to the caller.
Streamed Stream(const QString& path, std::size_t firstBand = 0) {
  Streamed out;
  try {
    PngRowSource source(path);
    out.metadata = source.Metadata();
    out.gamma = source.GammaTable();
    out.interlaced = source.Interlaced();
    const RowFormat& f = source.Format();
    // The whole picture is made by the same call as the bands, with the height as its band size,
    // so that its rows have the bands' layout and can be filled by plain copies.
    out.picture = MakeBand(f.Layout, f.Height);
    out.picture.SetTopDown(f.Layout.TopDown);
    // `y` counts rows and `k` counts bands. The modulo lets `k` run past the end of kBands, so any
    // `firstBand` is accepted.
    for (int y = 0, k = static_cast<int>(firstBand); y < f.Height; ++k) {
      const int n = std::min(kBands[static_cast<std::size_t>(k) % kBands.size()], f.Height - y);
      // Each band is new and has exactly the `n` rows asked for, so nothing from the band before
      // can pass for decoded rows.
      WorkingBitmap band = MakeBand(f.Layout, n);
      source.ReadRows(band, n);
      for (int i = 0; i < n; ++i) std::memcpy(out.picture.ScanLine(y + i), band.ScanLine(i), band.Stride());
      y += n;
    }
    // Finish stays inside the try: a fault that shows only after the last row must count as the
    // stream's error, as it does when the whole file is loaded.
    source.Finish();
  } catch (const ImageFileError& e) {
    out.error = e.what();
  }
  return out;
}

// Streams the file as the loader loads it, or is refused as the loader refuses it.
void ExpectStreamsAsLoaded(const QString& path, std::size_t firstBand = 0) {
  const std::string what = path.toStdString();
  std::optional<std::string> loadError;
  PngPicture loaded;
  try {
    loaded.LoadFromFile(path);
  } catch (const ImageFileError& e) {
    loadError = e.what();
  }
  const Streamed s = Stream(path, firstBand);
  // Compares the optionals, so both ways must succeed or both must fail with the same text. It is
  // an ASSERT because the pictures are comparable only when the outcomes agree.
  ASSERT_EQ(s.error, loadError) << what;
  // Both refused the file with the same words, and there is no picture to compare.
  if (loadError) return;
  const WorkingBitmap& b = loaded.Bitmap();
  ExpectSameFormat(s.picture, b, what);
  EXPECT_EQ(s.picture.Height(), b.Height()) << what;
  EXPECT_EQ(s.interlaced, loaded.InterlaceMethod() != 0) << what;
  EXPECT_EQ(s.gamma, loaded.GammaTable()) << what;
  EXPECT_EQ(s.metadata.Exif, loaded.Metadata().Exif) << what;
  EXPECT_EQ(s.metadata.Xmp, loaded.Metadata().Xmp) << what;
  EXPECT_EQ(s.metadata.Icc, loaded.Metadata().Icc) << what;
  // Compares the full stride, so padding bytes at the end of a row must match too. The ASSERT
  // stops at the first row that differs instead of reporting each later one.
  for (int y = 0; y < b.Height(); ++y)
    ASSERT_EQ(std::memcmp(s.picture.ScanLine(y), b.ScanLine(y), b.Stride()), 0) << what << " row " << y;
}

// Looks only at the folder itself, not below it. A folder that is missing or empty gives an empty
// list and no error, so a caller that needs files has to check the count.
QStringList PngFiles(const QString& folder) {
  QStringList out;
  const QDir dir(DataFile(folder));
  for (const QString& name : dir.entryList({QStringLiteral("*.png")}, QDir::Files)) out << dir.filePath(name);
  return out;
}

TEST(PngRowSource, EverySuiteAndRegressionFileStreamsAsItLoads) {
  QStringList files = PngFiles(QStringLiteral("pngsuite")) + PngFiles(QStringLiteral("png-regressions"));
  // Without this count a missing data folder would leave the loop with nothing to do, and the test
  // would pass.
  ASSERT_GT(files.size(), 180);
  std::size_t k = 0;
  // The starting band moves on with each file: file 0 begins with 1 row, file 1 with 7, file 4
  // with 200 and file 5 with 1 again. That varies where the band edges fall without reading each
  // file five times.
  for (const QString& path : files) ExpectStreamsAsLoaded(path, k++);
}

// A stop asked for ends the decoding of an interlaced picture, which the
// source holds whole, and of rows that stream; bytes in memory read as the
// file does.
TEST(PngRowSource, AStopEndsTheDecodingAndMemoryReadsAsTheFile) {
  for (const char* name : {"basi2c08.png", "basn2c08.png"}) {
    SCOPED_TRACE(name);
    const QString path = DataFile(QStringLiteral("pngsuite/") + QString::fromUtf8(name));
    std::stop_source stop;
    // The pixel limit is spelled out only because the stop token comes after it in the argument
    // list.
    PngRowSource stopped(path, ImageLimits::max_incl_streamed_pixels, stop.get_token());
    WorkingBitmap band = MakeBand(stopped.Format().Layout, 4);
    // The stop is asked for after construction, so the header has been read normally and it is
    // ReadRows that has to notice the request.
    stop.request_stop();
    EXPECT_THROW(stopped.ReadRows(band, 4), RunStopped);

    PngRowSource fromFile(path);
    PngRowSource fromMemory(MemoryBytes(test::FileBytes(path), QStringLiteral("memory.png")));
    const WorkingBitmap a = ReadWholePicture(fromFile);
    const WorkingBitmap b = ReadWholePicture(fromMemory);
    // Fixes the height at 32 so that the row loop below cannot pass by comparing no rows.
    ASSERT_EQ(a.Height(), 32);
    ASSERT_EQ(b.Height(), 32);
    for (int y = 0; y < a.Height(); ++y) EXPECT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), a.Stride()), 0) << y;
  }
  try {
    // Eight bytes are the PNG signature and nothing else, so the source must fail while it is
    // being constructed. The error has to carry the name given with the bytes, as there is no path
    // to report.
    PngRowSource damaged(MemoryBytes(QByteArray("\x89PNG\r\n\x1a\n", 8), QStringLiteral("memory.png")));
    ADD_FAILURE() << "no header, read";
  } catch (const ImageFormatError& e) {
    EXPECT_EQ(e.File(), QStringLiteral("memory.png"));
  }
}

class PngStreamFiles : public ::testing::Test {
protected:
  // GoogleTest builds a new fixture for each test, so each one starts with an empty directory. The
  // checks on Files() depend on that.
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
  // Hidden files are listed too, so a temporary file left behind under a dotted name would show
  // up.
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

  // `b` as SaveToFile writes it, with `metadata`.
  QByteArray Saved(const WorkingBitmap& b, const PhotoMetadata& metadata = {}) {
    // Gives the reference bytes for Sunk. The file is read back and then removed, which keeps the
    // directory empty for tests that end by checking Files().
    PngPicture png;
    png.Assign(b);
    png.SetMetadata(metadata);
    const QString path = Path("saved.png");
    png.SaveToFile(path);
    QByteArray bytes = test::FileBytes(path);
    QFile::remove(path);
    return bytes;
  }
  // `b` written through a sink in bands of `band` rows.
  QByteArray Sunk(const WorkingBitmap& b, int bandRows, const PhotoMetadata& metadata = {}) {
    const QString path = Path("sunk.png");
    const RowFormat f = FormatOf(b);
    PngRowSink sink(f, path, metadata);
    // The last band is cut to what is left: 41 rows in bands of 7 are written as five bands of 7
    // and one of 6.
    for (int y = 0; y < f.Height; y += bandRows) {
      const int n = std::min(bandRows, f.Height - y);
      WorkingBitmap band = MakeBand(f.Layout, n);
      for (int i = 0; i < n; ++i) std::memcpy(band.ScanLine(i), b.ScanLine(y + i), b.Stride());
      sink.WriteRows(band, n);
    }
    // The file has to be read after Finish, because a sink that is not finished leaves nothing at
    // its path.
    sink.Finish();
    QByteArray bytes = test::FileBytes(path);
    QFile::remove(path);
    return bytes;
  }
};

TEST_F(PngStreamFiles, LargeFilesStreamAsTheyLoad) {
  struct Case {
    const char* name;
    WorkingBitmap picture;
  };
  WorkingBitmap keyed = test::PhotoLike(1200, 500, 5);
  keyed.SetTransparentKey(MakeColor(128, 128, 128));
  const std::vector<std::pair<const char*, WorkingBitmap>> cases = {
      {"photo.png", test::PhotoLike(2000, 1000)},          // Sub rows of plain RGB: the one-pass path
      {"noise.png", test::RandomPicture(1500, 700, 24)},   // incompressible: IDAT chunks of 65535 bytes
      {"palette.png", test::RandomPicture(1501, 900, 4)},
      {"keyed.png", keyed},                                // a tRNS key: the general RGB path
  };
  for (const auto& [name, picture] : cases) {
    PngPicture png;
    png.Assign(picture);
    png.SaveToFile(Path(name));
    ExpectStreamsAsLoaded(Path(name));
    // The second pass starts at entry 2 of kBands, so its first band has 64 rows where the pass
    // above began with a single row. The later band edges fall on other rows as well.
    ExpectStreamsAsLoaded(Path(name), 2);
  }
}

// A file to damage: a picture of a few IDAT chunks with metadata.
QByteArray Sample(const QString& path) {
  // The noise comes to 300 rows of 1 + 900 bytes, 270,300 in all, and hardly compresses. That is
  // what spreads it over several IDAT chunks and leaves room to damage one in the middle.
  PngPicture png;
  png.Assign(test::RandomPicture(300, 300, 24));
  PhotoMetadata m;
  m.Xmp = "<x:xmpmeta/>";
  png.SetMetadata(m);
  png.SaveToFile(path);
  return test::FileBytes(path);
}

QByteArray WithCrc(QByteArray chunk) {  // type and data → length, type, data, CRC
  QByteArray out(4, '\0');
  // The length field counts the data alone, so the four type bytes are taken off: "ABCDxy" gets
  // length 2. A chunk shorter than four bytes must not be passed in.
  const auto n = static_cast<std::uint32_t>(chunk.size() - 4);
  // PNG numbers are big-endian. The shifts run 24, 16, 8, 0, so a length of 2 is stored as 0, 0,
  // 0, 2.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
  // The CRC covers type and data but not the length, so it is taken before the length is put in
  // front.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.constData()), static_cast<uInt>(chunk.size()));
  out += chunk;
  for (int i = 0; i < 4; ++i) out += static_cast<char>(crc >> (24 - 8 * i));
  return out;
}

TEST_F(PngStreamFiles, FaultsAfterTheImageDataAreFoundBeforeTheFirstRow) {
  const QByteArray good = Sample(Path("good.png"));
  // IEND has no data and takes 12 bytes: length, type and CRC of four each. This offset is
  // therefore where a chunk can be inserted between the image data and the end.
  const qsizetype iend = good.size() - 12;
  const QString path = Path("bad.png");
  // Loads the file first to learn the loader's message and checks that it names the expected
  // reason. The source must then throw the same text from its constructor, before a row is asked
  // for.
  auto expectRefusedAtOnce = [&](const QByteArray& bytes, const char* reason) {
    Put(path, bytes);
    PngPicture loaded;
    std::string loadError;
    try {
      loaded.LoadFromFile(path);
    } catch (const ImageFormatError& e) {
      loadError = e.what();
    }
    EXPECT_NE(loadError.find(reason), std::string::npos) << loadError;
    try {
      PngRowSource source(path);
      ADD_FAILURE() << "the source took " << reason;
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.what(), loadError);
    }
  };
  // The image data make up nearly the whole file, so a cut at half its length falls inside an IDAT
  // chunk.
  expectRefusedAtOnce(good.left(good.size() / 2), "ends inside the IDAT chunk");
  expectRefusedAtOnce(good.left(iend), "ends before the IEND chunk");
  // The capital first letter marks the chunk as critical, which a reader may not skip. Its CRC is
  // right, so the unknown type is the only thing to refuse.
  expectRefusedAtOnce(good.left(iend) + WithCrc("ABCDxy") + good.mid(iend), "unknown critical chunk ABCD");
  QByteArray badText = WithCrc("tEXtComment\0hi");
  // The last byte belongs to the CRC, so flipping a bit there spoils the checksum and leaves type
  // and text alone.
  badText[badText.size() - 1] = static_cast<char>(badText[badText.size() - 1] ^ 1);
  expectRefusedAtOnce(good.left(iend) + badText + good.mid(iend), "CRC of the tEXt chunk");
  // Metadata after the image data are the loader's too.
  const QByteArray exif = QByteArray("eXIf") + QByteArray("MM\0*\0\0\0\x08\0\0", 10);
  Put(path, good.left(iend) + WithCrc(exif) + good.mid(iend));
  const Streamed s = Stream(path);
  ASSERT_FALSE(s.error.has_value()) << *s.error;
  // The metadata hold the chunk's data without its four type bytes, hence mid(4). Stream reads
  // them before the first row, so the source must already have looked past the image data.
  EXPECT_EQ(s.metadata.Exif, exif.mid(4));
  EXPECT_EQ(s.metadata.Xmp, QByteArray("<x:xmpmeta/>"));
}

TEST_F(PngStreamFiles, ADamagedIdatChunkIsFoundWhenTheRowsReachIt) {
  QByteArray bytes = Sample(Path("good.png"));
  // Skips the four type bytes, so the offset below counts from the first data byte of the first
  // IDAT.
  const qsizetype idat = bytes.indexOf("IDAT") + 4;
  bytes[idat + 40000] = static_cast<char>(bytes[idat + 40000] ^ 0x10);  // inside the first IDAT's data
  const QString path = Path("bad.png");
  Put(path, bytes);
  PngPicture loaded;
  EXPECT_THROW(loaded.LoadFromFile(path), ImageFormatError);
  PngRowSource source(path);  // nothing wrong with the chunk list
  const Streamed s = Stream(path);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_NE(s.error->find("CRC of the IDAT chunk"), std::string::npos) << *s.error;
  ExpectStreamsAsLoaded(path);
}

// The checksum at the stream's end is checked as loading checks it, and a
// file that shrinks under the source names what happened.
TEST_F(PngStreamFiles, TheStreamsChecksumAndAShrinkingFileFailAsLoadingFails) {
  QByteArray bytes = Sample(Path("good.png"));
  const qsizetype iend = bytes.size() - 12;
  // The last IDAT ends with the Adler-32; its CRC is made to match again.
  const qsizetype lastIdat = bytes.lastIndexOf("IDAT");
  // The length field stands in the four bytes before the type.
  const qsizetype length = qFromBigEndian<quint32>(bytes.constData() + lastIdat - 4);
  // Type, data and CRC must reach exactly to IEND. This also catches the letters IDAT turning up
  // by chance inside the compressed noise, where the length read above would mean nothing.
  ASSERT_EQ(lastIdat + 4 + length + 4, iend);
  // Changes the last byte of the Adler-32, so the pixels still inflate correctly and only the
  // final check can fail.
  bytes[lastIdat + 4 + length - 1] = static_cast<char>(bytes[lastIdat + 4 + length - 1] ^ 1);
  // Type and data, hence 4 + length. With a stale CRC the chunk check would fail first and the
  // Adler-32 would never be reached.
  const quint32 crc = static_cast<quint32>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData() + lastIdat), static_cast<uInt>(4 + length)));
  qToBigEndian(crc, bytes.data() + lastIdat + 4 + length);
  const QString path = Path("bad.png");
  Put(path, bytes);
  const Streamed s = Stream(path);
  ASSERT_TRUE(s.error.has_value());
  EXPECT_NE(s.error->find("Adler-32"), std::string::npos) << *s.error;
  ExpectStreamsAsLoaded(path);

  Put(path, Sample(Path("good.png")));
  PngRowSource source(path);
  // Cuts the file after the source has accepted it, so the image data it still has to read are
  // gone.
  ASSERT_TRUE(QFile::resize(path, 100));
  const RowFormat& f = source.Format();
  // Asks for the full height at once, so the read must go far beyond the 100 bytes that remain.
  WorkingBitmap band = MakeBand(f.Layout, f.Height);
  try {
    source.ReadRows(band, f.Height);
    ADD_FAILURE() << "a file that shrank was read";
  } catch (const ImageIoError& e) {
    EXPECT_NE(std::string(e.what()).find("became shorter while it was being read"), std::string::npos) << e.what();
  }
}

// --- the sink ----------------------------------------------------------------

WorkingBitmap Layout(int bits, int w, int h, std::uint32_t seed) {
  WorkingBitmap b = test::RandomPicture(w, h, bits, seed);
  return b;
}

TEST_F(PngStreamFiles, SinkWritesWhatSaveToFileWrites) {
  std::vector<std::pair<std::string, WorkingBitmap>> layouts;
  layouts.emplace_back("1-bit", Layout(1, 37, 41, 1));
  layouts.emplace_back("4-bit", Layout(4, 37, 41, 2));
  {
    WorkingBitmap b = Layout(4, 35, 20, 3);
    // Five entries for 4-bit pixels, whose indices can reach 15, so pixels may point past the
    // table.
    b.SetColorTable({MakeColor(1, 2, 3), MakeColor(200, 0, 0), MakeColor(0, 9, 9), MakeColor(5, 5, 5), MakeColor(7, 7, 8)});
    // Index 2 is where this colour stands in the table, so key and index agree.
    b.SetTransparentKey(MakeColor(0, 9, 9), 2);
    layouts.emplace_back("4-bit short table, key and index", std::move(b));
  }
  {
    WorkingBitmap b = Layout(8, 33, 70, 4);
    // The key is copied from the table, so it does name an entry, but no index is given with it.
    b.SetTransparentKey(b.ColorTable()[17]);
    layouts.emplace_back("8-bit key without index", std::move(b));
  }
  {
    WorkingBitmap b = Layout(1, 3, 9, 5);
    // One entry for 1-bit pixels: index 1 has no colour of its own.
    b.SetColorTable({MakeColor(9, 9, 9)});
    b.SetTransparentKey(MakeColor(9, 9, 9), 0);
    layouts.emplace_back("1-bit one entry", std::move(b));
  }
  layouts.emplace_back("16-bit", Layout(16, 31, 40, 6));
  {
    WorkingBitmap b = Layout(24, 51, 130, 7);
    b.SetTransparentKey(MakeColor(10, 20, 30));
    layouts.emplace_back("24-bit key", std::move(b));
  }
  layouts.emplace_back("32-bit", Layout(32, 29, 65, 8));
  {
    WorkingBitmap b = Layout(32, 29, 30, 9);
    b.SetPremultipliedAlpha(true);
    layouts.emplace_back("32-bit premultiplied", std::move(b));
  }
  {
    WorkingBitmap b = Layout(32, 17, 30, 10);
    // Ten bits for each channel, at bits 20 to 29, 10 to 19 and 0 to 9, so no channel is a whole
    // byte that could be copied as it stands.
    b.SetMasks(BitFieldMasks{0x3FF00000u, 0x000FFC00u, 0x000003FFu});
    layouts.emplace_back("32-bit masks", std::move(b));
  }
  PhotoMetadata m;
  m.Exif = QByteArray("MM\0*\0\0\0\x08\0\0", 10);
  m.Xmp = "<x:xmpmeta>packet</x:xmpmeta>";
  m.Icc = QByteArray(3000, 'c');
  for (const auto& [what, b] : layouts) {
    for (const bool withMetadata : {false, true}) {
      const PhotoMetadata meta = withMetadata ? m : PhotoMetadata();
      const QByteArray expected = Saved(b, meta);
      // Most of these pictures have fewer than 64 rows and arrive in a single write. The 130-row
      // one arrives as 64, 64 and 2.
      for (const int band : {1, 7, 64}) EXPECT_EQ(Sunk(b, band, meta), expected) << what << ", bands of " << band;
    }
  }
  // A picture of several IDAT chunks.
  const WorkingBitmap large = test::RandomPicture(700, 300, 24, 11);
  // 300 rows in bands of 13 are 23 full bands and a last one of a single row.
  EXPECT_EQ(Sunk(large, 13), Saved(large));
  // Saved and Sunk remove their own files, so anything still here was left by a writer.
  EXPECT_EQ(Files(), QStringList());
}

TEST_F(PngStreamFiles, SinkWritesSuitePicturesAsSaveToFile) {
  for (const QString& path : PngFiles(QStringLiteral("pngsuite"))) {
    PngPicture png;
    try {
      png.LoadFromFile(path);
    } catch (const ImageFileError&) {
      // The suite holds files that are broken on purpose. They give no picture to write, so they
      // are passed over.
      continue;
    }
    const WorkingBitmap b = png.TakeBitmap();
    EXPECT_EQ(Sunk(b, 7), Saved(b)) << path.toStdString();
  }
}

TEST_F(PngStreamFiles, AnEmptyPictureIsRefusedAsSaveToFileRefusesIt) {
  const QString path = Path("empty.png");
  std::string saveError, sinkError;
  try {
    PngPicture().SaveToFile(path);
  } catch (const ImageFormatError& e) {
    saveError = e.what();
  }
  try {
    // The refusal must come from the constructor, since no row is ever written here.
    PngRowSink sink(FormatOf(WorkingBitmap()), path, {});
  } catch (const ImageFormatError& e) {
    sinkError = e.what();
  }
  // Without this check two empty strings would compare equal, and the test would pass although
  // neither writer had refused.
  EXPECT_FALSE(saveError.empty());
  EXPECT_EQ(sinkError, saveError);
  EXPECT_EQ(Files(), QStringList());
}

TEST_F(PngStreamFiles, ASinkDestroyedBeforeFinishLeavesNothing) {
  const QString kept = Path("kept.png");
  const QString fresh = Path("fresh.png");
  Put(kept, "old contents");
  const WorkingBitmap b = test::RandomPicture(400, 400, 24);
  const RowFormat f = FormatOf(b);
  // One path has a file already and the other has none. The sink goes out of scope after 100 of
  // 400 rows without Finish, and the old contents must survive while the new name must not appear.
  for (const QString& path : {kept, fresh}) {
    PngRowSink sink(f, path, {});
    WorkingBitmap band = MakeBand(f.Layout, 100);
    sink.WriteRows(band, 100);
  }
  EXPECT_EQ(test::FileBytes(kept), QByteArray("old contents"));
  EXPECT_EQ(Files(), QStringList{QStringLiteral("kept.png")});
}

using test::FileSizeLimit;

TEST_F(PngStreamFiles, AFailingWriteThrowsFromWriteRowsAtOnce) {
  const QString kept = Path("kept.png");
  Put(kept, "old contents");
  const WorkingBitmap b = test::RandomPicture(2000, 4000, 24);  // 24 MB that do not compress
  const RowFormat f = FormatOf(b);
  WorkingBitmap band = MakeBand(f.Layout, 16);
  // Counts the rows of bands that were accepted; the band that throws is not added. A row is 6001
  // bytes, so the bound of 11 MiB below allows at most 1920 of the 4000 rows before the failure is
  // reported.
  int written = 0;
  {
    // The limit is 262,144 bytes and holds only inside this block. It is declared before the sink,
    // so the sink is destroyed while the limit still stands, and the checks after the block run
    // without it.
    FileSizeLimit limit(256 << 10);
    ASSERT_TRUE(limit.Ok());
    PngRowSink sink(f, kept, {});
    try {
      for (; written < f.Height; written += 16) {
        for (int i = 0; i < 16; ++i) std::memcpy(band.ScanLine(i), b.ScanLine(written + i), b.Stride());
        sink.WriteRows(band, 16);
      }
      sink.Finish();
      ADD_FAILURE() << "the whole picture was written past the limit";
    } catch (const ImageIoError& e) {
      // The error has to name the destination the caller asked for.
      EXPECT_EQ(e.File(), kept);
    }
  }
  // The deflate's chunks in flight (ten of a MiB at most), not the picture.
  EXPECT_LT(static_cast<std::size_t>(written) * (1 + 3 * 2000), std::size_t{11} << 20);
  EXPECT_EQ(test::FileBytes(kept), QByteArray("old contents"));
  EXPECT_EQ(Files(), QStringList{QStringLiteral("kept.png")});
}

}  // namespace
}  // namespace velmora
