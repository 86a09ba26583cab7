// JPEG files as streams of rows: whatever the file and whatever the bands,
// the source gives the same rows (or refuses the file with the same words),
// and the sink writes the same bytes; both as pinned from the decoder and
// encoder that once stood beside them.

#include "core/imagefiles/JpegRowStreams.h"

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/support/Errors.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>


namespace velmora {
namespace {

using test::DataFile;

using test::FileSizeLimit;

/// What a reader made of a file: its header facts and metadata, then either
/// the refusal's message or the picture, its metadata and its gaps.
struct Outcome {
  std::string refusal;  // "header: …" or "decoding: …"; empty when decoded
  int width = 0, height = 0, components = 0;
  bool grayscale = false, multiScan = false, adobe = false;
  std::uint64_t coefficientBytes = 0;
  PhotoMetadata headerMetadata;  // as read with the header
  PhotoMetadata metadata;        // once decoding has started
  std::optional<RowFormat> format;
  QByteArray rows;  // the pixel bytes of every row, top row first
  ReadGaps gaps;
};

void ExpectSame(const Outcome& whole, const Outcome& streamed) {
  EXPECT_EQ(streamed.refusal, whole.refusal);
  EXPECT_EQ(std::tie(streamed.width, streamed.height, streamed.components, streamed.grayscale, streamed.multiScan,
                     streamed.adobe, streamed.coefficientBytes),
            std::tie(whole.width, whole.height, whole.components, whole.grayscale, whole.multiScan, whole.adobe,
                     whole.coefficientBytes));
  EXPECT_TRUE(streamed.headerMetadata == whole.headerMetadata) << "metadata read with the header differ";
  if (!whole.refusal.empty() || !streamed.refusal.empty()) return;
  EXPECT_TRUE(streamed.metadata == whole.metadata) << "metadata after decoding differ";
  ASSERT_TRUE(whole.format && streamed.format);
  EXPECT_EQ(streamed.format->Height, whole.format->Height);
  EXPECT_TRUE(streamed.format->Layout == whole.format->Layout) << "row layouts differ";
  EXPECT_TRUE(streamed.rows == whole.rows) << "rows differ";
  EXPECT_EQ(streamed.gaps, whole.gaps);
}

/// The bytes of row y's pixels, without the row's padding.
QByteArray RowBytes(const WorkingBitmap& b, int y) {
  const auto bytes = (static_cast<qsizetype>(b.Width()) * b.BitsPerPixel() + 7) / 8;
  return QByteArray(reinterpret_cast<const char*>(b.ScanLine(y)), bytes);
}

Outcome Whole(const QString& path) {
  Outcome o;
  JpegPicture p;
  try {
    p.LoadFromFile(path);
  } catch (const ImageFileError& e) {
    o.refusal = std::string("header: ") + e.what();
    return o;
  }
  std::tie(o.width, o.height, o.components, o.grayscale, o.multiScan, o.adobe, o.coefficientBytes) =
      std::make_tuple(p.Width(), p.Height(), p.Components(), p.Grayscale(), p.MultiScan(), p.AdobeMarker(),
                      p.CoefficientBytes());
  o.headerMetadata = p.Metadata();
  try {
    const WorkingBitmap& b = p.Bitmap();
    o.format = FormatOf(b);
    for (int y = 0; y < b.Height(); ++y) o.rows.append(RowBytes(b, y));
  } catch (const ImageFileError& e) {
    o.refusal = std::string("decoding: ") + e.what();
    return o;
  }
  o.metadata = p.Metadata();
  o.gaps = p.Gaps();
  return o;
}

Outcome Streamed(const QString& path, int bandRows) {
  Outcome o;
  std::optional<JpegRowSource> source;
  try {
    source.emplace(path);
  } catch (const ImageFileError& e) {
    o.refusal = std::string("header: ") + e.what();
    return o;
  }
  std::tie(o.width, o.height, o.components, o.grayscale, o.multiScan, o.adobe, o.coefficientBytes) =
      std::make_tuple(source->Width(), source->Height(), source->Components(), source->Grayscale(),
                      source->MultiScan(), source->AdobeMarker(), source->CoefficientBytes());
  o.headerMetadata = source->Metadata();
  try {
    source->Start();
    const RowFormat& format = source->Format();
    o.format = format;
    if (bandRows == 0) bandRows = std::max(format.Height, 1);
    WorkingBitmap band = MakeBand(format.Layout, bandRows);
    for (int y0 = 0; y0 < format.Height; y0 += bandRows) {
      const int n = std::min(bandRows, format.Height - y0);
      // What a band held before must not show through.
      std::memset(band.Bits(), 0xA5, band.ImageSize());
      source->ReadRows(band, n);
      for (int i = 0; i < n; ++i) o.rows.append(RowBytes(band, i));
    }
    source->Finish();
  } catch (const ImageFileError& e) {
    o.refusal = std::string("decoding: ") + e.what();
    return o;
  }
  o.metadata = source->Metadata();
  o.gaps = source->Gaps();
  return o;
}

QStringList JpegFilesUnder(const QString& folder) {
  QStringList files;
  QDirIterator it(DataFile(folder), {QStringLiteral("*.jpg"), QStringLiteral("*.JPG"), QStringLiteral("*.jpeg")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

QByteArray Marker(int code, const QByteArray& body) {
  QByteArray m;
  m.append(static_cast<char>(0xFF)).append(static_cast<char>(code));
  const int length = static_cast<int>(body.size()) + 2;
  m.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF));
  return m + body;
}

/// Bytes that no two runs of a test see differently.
QByteArray Noise(qsizetype size, std::uint32_t seed) {
  QByteArray b(size, '\0');
  for (char& c : b) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return b;
}

/// A photo whose metadata markers fill several of the source's 64 KB
/// pieces: an EXIF block of 60 000 bytes, an XMP packet that crosses the
/// first piece's end and a profile of 200 000 bytes in four APP2 markers.
/// Returns the file and where each of those markers begins.
struct MetadataPhoto {
  QByteArray file;
  qsizetype xmpAt = 0, iccAt = 0, scanAt = 0;
};
MetadataPhoto MakeMetadataPhoto(const QString& path) {
  PhotoMetadata m;
  m.Exif = QByteArray("II*\0", 4) + Noise(60000, 1);
  m.Xmp = QByteArray("<x:xmpmeta>") + Noise(64000, 2);
  m.Icc = Noise(200000, 3);
  JpegPicture p;
  p.Assign(test::PhotoLike(300, 200));
  p.SetMetadata(m);
  p.SaveToFile(path);
  MetadataPhoto photo;
  photo.file = test::FileBytes(path);
  // Found by walking the markers, as the noise inside them may hold any bytes.
  const auto at = [&](qsizetype k) { return static_cast<unsigned char>(photo.file[k]); };
  for (qsizetype i = 2; i + 3 < photo.file.size() && photo.scanAt == 0; i += 2 + (at(i + 2) << 8 | at(i + 3))) {
    const QByteArray body = photo.file.mid(i + 4, 12);
    if (at(i + 1) == 0xE1 && body.startsWith("http") && photo.xmpAt == 0) photo.xmpAt = i;
    if (at(i + 1) == 0xE2 && body.startsWith("ICC_PROFILE") && photo.iccAt == 0) photo.iccAt = i;
    if (at(i + 1) == 0xDA) photo.scanAt = i;
  }
  return photo;
}

// --- the source ----------------------------------------------------------------------

/// SHA-256 of everything a reading gave: the header's facts and metadata, the
/// row layout, every row, the metadata once decoding started and the gaps;
/// "refused" for a file that was refused.
std::string DigestOf(const Outcome& o) {
  if (!o.refusal.empty()) return "refused";
  QCryptographicHash h(QCryptographicHash::Sha256);
  const auto text = [&h](const QString& t) { h.addData(t.toUtf8() + '\n'); };
  const auto block = [&](const QByteArray& b) {
    text(QString::number(b.size()));
    h.addData(b);
  };
  text(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
           .arg(o.width)
           .arg(o.height)
           .arg(o.components)
           .arg(o.grayscale)
           .arg(o.multiScan)
           .arg(o.adobe)
           .arg(o.coefficientBytes));
  for (const PhotoMetadata* m : {&o.headerMetadata, &o.metadata}) {
    block(m->Exif);
    block(m->Xmp);
    block(m->Icc);
  }
  const PixelLayout& p = o.format->Layout;
  text(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
           .arg(o.format->Height)
           .arg(p.Width)
           .arg(p.BitsPerPixel)
           .arg(p.TopDown)
           .arg(p.XPelsPerMeter)
           .arg(p.YPelsPerMeter)
           .arg(o.gaps.EndedEarly)
           .arg(o.gaps.DamagedData));
  for (const PixelColor c : p.ColorTable) text(QString::number(c, 16));
  h.addData(o.rows);
  return h.result().toHex().toStdString();
}

/// The digests that the whole decoding gave before it became the rows read
/// into memory (tests/data/jpeg/decoded-digests.txt), by name. libjpeg's
/// floating-point transform rounds differently from one processor to the
/// next: aarch64 has its own table, made from the same code under qemu;
/// elsewhere it is empty, and only the band heights are compared with each
/// other.
const std::map<std::string, std::string>& PinnedDigests() {
  static const std::map<std::string, std::string> pinned = [] {
    std::map<std::string, std::string> table;
#if defined(__x86_64__)
    const QString file = QStringLiteral("jpeg/decoded-digests.txt");
#elif defined(__aarch64__)
    const QString file = QStringLiteral("jpeg/decoded-digests-aarch64.txt");
#else
    const QString file;
#endif
    if (file.isEmpty()) return table;
    for (const QByteArray& line : test::FileBytes(DataFile(file)).split('\n')) {
      if (line.isEmpty() || line.startsWith('#')) continue;
      const QList<QByteArray> f = line.split(' ');
      if (f.size() == 2) table[f[1].toStdString()] = f[0].toStdString();
    }
    return table;
  }();
  return pinned;
}

/// `digest` against the pinned one under `name`. With
/// VELMORA_PRINT_JPEG_DIGESTS set, prints the table's line instead: the way
/// a table for another processor is made.
void ExpectPinned(const std::string& name, const std::string& digest) {
  if (qEnvironmentVariableIsSet("VELMORA_PRINT_JPEG_DIGESTS")) {
    std::printf("%s %s\n", digest.c_str(), name.c_str());
    return;
  }
  const auto& pinned = PinnedDigests();
  if (pinned.empty()) return;
  const auto it = pinned.find(name);
  if (it == pinned.end())
    ADD_FAILURE() << "no pinned digest for " << name;
  else
    EXPECT_EQ(digest, it->second) << "the picture changed";
}

/// Reads the file whole (JpegPicture), then in bands of 1, 7 and the whole
/// height: every reading gives the same, and that is the pinned digest
/// under `name`. A refusal is compared once: it does not depend on bands.
void ExpectSameInEveryBandHeight(const QString& path, const std::string& name) {
  SCOPED_TRACE(name);
  const Outcome whole = Whole(path);
  ExpectPinned(name, DigestOf(whole));
  for (const int bandRows : {1, 7, 0}) {
    SCOPED_TRACE(bandRows ? "bands of " + std::to_string(bandRows) + " rows" : std::string("one band"));
    const Outcome streamed = Streamed(path, bandRows);
    ExpectSame(whole, streamed);
    if (!streamed.refusal.empty()) break;
  }
}

/// The name of a test file in the pinned table: its path under tests/data.
std::string NameOf(const QString& path) {
  return QDir(DataFile(QString())).relativeFilePath(path).toStdString();
}

// Every test file: the photos of the test data, the reference decoders'
// samples (damaged ones among them) and the small hostile files. The huge
// hostile baseline picture is left to SourceTakesPicturesBeyondTheWholeLimit.
QStringList CorpusFiles() {
  QStringList files = JpegFilesUnder(QStringLiteral("jpeg")) + JpegFilesUnder(QStringLiteral("photos"));
  for (const char* hostile : {"empty.jpg", "multiscan-16-whole.jpg", "truncated-baseline.jpg",
                              "progressive-32768-cut.jpg", "progressive-32768-scans.jpg", "multiscan-32768-cut.jpg",
                              "scan-flood-499.jpg"})
    files << DataFile(QStringLiteral("hostile/") + QString::fromUtf8(hostile));
  return files;
}

TEST(JpegRowSource, EveryBandHeightGivesThePinnedPicture) {
  const QStringList files = CorpusFiles();
  ASSERT_GE(files.size(), 35);
  for (const QString& path : files) ExpectSameInEveryBandHeight(path, NameOf(path));
}

/// Files made from the test files, cut short anywhere: in the scans, between
/// them, inside a metadata marker or its length field, right after the
/// header; each under the name "cut/<file>/<bytes kept>".
struct CutCase {
  const char* name;
  QByteArray file;
  std::vector<qsizetype> cuts;
};

// Metadata markers that span the source's pieces of the file, a four-ink
// file whose profile is dropped once decoding starts, and files cut short.
TEST(JpegRowSource, FilesCutShortAndMarkersAcrossPiecesAgree) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const MetadataPhoto photo = MakeMetadataPhoto(dir.filePath(QStringLiteral("metadata.jpg")));
  ASSERT_GT(photo.xmpAt, 0);
  ASSERT_LT(photo.xmpAt, 65536);
  ASSERT_GT(photo.iccAt, 65536);
  ASSERT_GT(photo.scanAt, 4 * 65536);
  {
    const Outcome whole = Whole(dir.filePath(QStringLiteral("metadata.jpg")));
    ASSERT_EQ(whole.refusal, "");
    EXPECT_EQ(whole.metadata.Icc.size(), 200000);  // the fixture shows what it should
    ExpectSameInEveryBandHeight(dir.filePath(QStringLiteral("metadata.jpg")), "made/metadata");
  }

  // A four-ink file with a profile for the inks (one that LittleCMS does not
  // take for CMYK, so the plain conversion runs; the profile goes all the same).
  const QByteArray cmyk = test::FileBytes(DataFile(QStringLiteral("jpeg/go/video-001.cmyk.jpg")));
  const QByteArray icc = test::FileBytes(DataFile(QStringLiteral("photos/wide-rgb.icc")));
  ASSERT_FALSE(cmyk.isEmpty() || icc.isEmpty());
  const QByteArray cmykWithProfile =
      cmyk.left(2) + Marker(0xE2, QByteArray("ICC_PROFILE\0\1\1", 14) + icc) + cmyk.mid(2);
  {
    const QString path = dir.filePath(QStringLiteral("cmyk-icc.jpg"));
    ASSERT_TRUE(test::WriteFileBytes(path, cmykWithProfile));
    const Outcome whole = Whole(path);
    EXPECT_EQ(whole.headerMetadata.Icc, icc);
    EXPECT_TRUE(whole.metadata.Icc.isEmpty());
    ExpectSameInEveryBandHeight(path, "made/cmyk-icc");
  }

  const auto fractions = [](const QByteArray& f) {
    return std::vector<qsizetype>{f.size() / 20, f.size() / 3, f.size() / 2, f.size() * 9 / 10, f.size() - 2, f.size() - 1};
  };
  const QByteArray baseline = test::FileBytes(DataFile(QStringLiteral("jpeg/go/video-001.jpg")));
  const QByteArray progressive = test::FileBytes(DataFile(QStringLiteral("jpeg/go/video-001.progressive.jpg")));
  const QByteArray gray = test::FileBytes(DataFile(QStringLiteral("jpeg/go/video-005.gray.jpg")));
  const QByteArray sequential = test::FileBytes(DataFile(QStringLiteral("hostile/multiscan-16-whole.jpg")));
  std::vector<qsizetype> metadataCuts = {photo.xmpAt + 2,     photo.xmpAt + 3,     photo.xmpAt + 40,
                                         65536,               photo.iccAt - 1,     photo.iccAt + 100000,
                                         photo.scanAt,        photo.scanAt + 500,  photo.file.size() / 2};
  const CutCase cases[] = {
      {"baseline", baseline, fractions(baseline)},
      {"progressive", progressive, fractions(progressive)},
      {"gray", gray, fractions(gray)},
      {"cmyk-icc", cmykWithProfile, fractions(cmykWithProfile)},
      {"sequential", sequential, {60, 100, 130, sequential.size() - 2}},
      {"metadata", photo.file, metadataCuts},
  };
  for (const auto& k : cases) {
    ASSERT_FALSE(k.file.isEmpty()) << k.name;
    for (const qsizetype cut : k.cuts) {
      const QString path = dir.filePath(QStringLiteral("cut.jpg"));
      ASSERT_TRUE(test::WriteFileBytes(path, k.file.left(cut)));
      ExpectSameInEveryBandHeight(path, std::string("cut/") + k.name + "/" + std::to_string(cut));
    }
  }
}

// A picture beyond the whole decoding's pixel limit starts and gives rows
// with the streams' own limit; a lowered limit refuses it with the words of
// the whole decoding.
TEST(JpegRowSource, SourceTakesPicturesBeyondTheWholeLimit) {
  const QString path = DataFile(QStringLiteral("hostile/baseline-32768-cut.jpg"));
  JpegRowSource source(path);
  EXPECT_EQ(source.Width(), 32768);
  EXPECT_EQ(source.Height(), 32768);
  ASSERT_NO_THROW(source.Start());
  ASSERT_EQ(source.Format().Height, 32768);
  WorkingBitmap band = MakeBand(source.Format().Layout, 16);
  ASSERT_NO_THROW(source.ReadRows(band, 16));

  JpegPicture::DecodeLimits lowered;
  lowered.max_incl_pixels = 32768u * 1024u;
  JpegPicture whole;
  whole.SetDecodeLimits(lowered);
  whole.LoadFromFile(path);
  std::string wholeMessage, streamedMessage;
  try {
    whole.Bitmap();
  } catch (const ImageFormatError& e) {
    wholeMessage = e.what();
  }
  JpegRowSource limited(path, lowered);
  try {
    limited.Start();
  } catch (const ImageFormatError& e) {
    streamedMessage = e.what();
  }
  EXPECT_NE(wholeMessage.find("larger than this program accepts"), std::string::npos) << wholeMessage;
  EXPECT_EQ(streamedMessage, wholeMessage);
}

TEST(JpegRowSource, UnreadableFilesAreRefusedAsWhenReadWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const QString& path : {dir.filePath(QStringLiteral("missing.jpg")), dir.path()}) {
    SCOPED_TRACE(path.toStdString());
    std::string whole, streamed;
    try {
      JpegPicture().LoadFromFile(path);
    } catch (const ImageIoError& e) {
      whole = e.what();
    }
    try {
      JpegRowSource source(path);
    } catch (const ImageIoError& e) {
      streamed = e.what();
    }
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(streamed, whole);
  }
}

// --- the sink --------------------------------------------------------------------------

QByteArray SavedWhole(const WorkingBitmap& picture, const QString& path, int quality, bool fullChroma,
                      const PhotoMetadata& metadata) {
  JpegPicture p;
  p.Assign(picture);
  p.SetQuality(quality);
  p.SetFullChroma(fullChroma);
  p.SetMetadata(metadata);
  p.SaveToFile(path);
  return test::FileBytes(path);
}

/// Copies rows first … first + count − 1 of `picture` into the top of `band`.
void CopyRows(const WorkingBitmap& picture, int first, int count, WorkingBitmap& band) {
  for (int i = 0; i < count; ++i) std::memcpy(band.ScanLine(i), picture.ScanLine(first + i), picture.Stride());
}

QByteArray Streamed(const WorkingBitmap& picture, const QString& path, int quality, bool fullChroma,
                    const PhotoMetadata& metadata, int bandRows) {
  const RowFormat format = FormatOf(picture);
  JpegRowSink sink(format, path, quality, fullChroma, metadata);
  WorkingBitmap band = MakeBand(format.Layout, bandRows);
  for (int y0 = 0; y0 < picture.Height(); y0 += bandRows) {
    const int n = std::min(bandRows, picture.Height() - y0);
    CopyRows(picture, y0, n, band);
    sink.WriteRows(band, n);
  }
  sink.Finish();
  return test::FileBytes(path);
}

WorkingBitmap Layout(int bits, bool topDown = false, std::optional<BitFieldMasks> masks = std::nullopt) {
  WorkingBitmap b = test::RandomPicture(37, 29, bits, static_cast<std::uint32_t>(bits));
  b.SetMasks(masks);
  b.SetTopDown(topDown);
  return b;
}

// Every layout at several settings, saved whole (JpegPicture) and written
// in bands of 1, 7, 64 rows and the whole height: the same file each time,
// and the file pinned under "saved/<picture>/<quality>-<sampling>[-metadata]".
TEST(JpegRowSink, EveryBandHeightWritesThePinnedBytes) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Picture { const char* name; WorkingBitmap bitmap; };
  const Picture pictures[] = {
      {"24-bottom-up", Layout(24)},
      {"24-top-down", Layout(24, true)},
      {"24-photo-larger-than-the-buffer", test::RandomPicture(300, 200, 24, 7)},
      {"8-indexed", Layout(8)},
      {"4-indexed-top-down", Layout(4, true)},
      {"1-indexed", Layout(1)},
      {"16-555", Layout(16)},
      {"16-565-masks", Layout(16, false, BitFieldMasks{0xF800, 0x07E0, 0x001F})},
      {"32", Layout(32)},
      {"32-masks", Layout(32, true, BitFieldMasks{0x000000FF, 0x0000FF00, 0x00FF0000})},
  };
  PhotoMetadata metadata;
  metadata.Exif = QByteArray("MM\0*", 4) + Noise(500, 4);
  metadata.Xmp = QByteArray("<x:xmpmeta/>");
  metadata.Icc = Noise(100000, 5);  // two APP2 markers, more than the sink's buffer
  struct Settings { int quality; bool fullChroma; bool withMetadata; };
  const Settings settings[] = {{90, false, false}, {100, true, true}, {1, false, true}, {75, true, false}, {300, false, false}};
  for (const auto& picture : pictures) {
    for (const auto& s : settings) {
      const std::string name = std::string("saved/") + picture.name + "/" + std::to_string(s.quality) +
                               (s.fullChroma ? "-444" : "-420") + (s.withMetadata ? "-metadata" : "");
      SCOPED_TRACE(name);
      const PhotoMetadata m = s.withMetadata ? metadata : PhotoMetadata();
      const QByteArray expected =
          SavedWhole(picture.bitmap, dir.filePath(QStringLiteral("whole.jpg")), s.quality, s.fullChroma, m);
      ASSERT_GT(expected.size(), 100);
      ExpectPinned(name, QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex().toStdString());
      for (const int bandRows : {1, 7, 64, picture.bitmap.Height()}) {
        SCOPED_TRACE("bands of " + std::to_string(bandRows));
        EXPECT_TRUE(Streamed(picture.bitmap, dir.filePath(QStringLiteral("streamed.jpg")), s.quality, s.fullChroma, m,
                             bandRows) == expected);
      }
    }
  }
}

TEST(JpegRowSink, PicturesTheEncoderRefusesLeaveNoFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  WorkingBitmap wide;
  wide.Create(65501, 2, 24);
  const WorkingBitmap pictures[] = {WorkingBitmap(), wide};
  for (const WorkingBitmap& picture : pictures) {
    SCOPED_TRACE(std::to_string(picture.Width()) + " pixels wide");
    const QString path = dir.filePath(QStringLiteral("refused.jpg"));
    std::string whole, streamed;
    try {
      SavedWhole(picture, path, 90, false, {});
    } catch (const ImageFormatError& e) {
      whole = e.what();
    }
    try {
      JpegRowSink sink(FormatOf(picture), path, 90, false, {});
    } catch (const ImageFormatError& e) {
      streamed = e.what();
    }
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(streamed, whole);
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
}

TEST(JpegRowSink, UnfinishedSinkLeavesTheDestinationAsItWas) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString existing = dir.filePath(QStringLiteral("existing.jpg"));
  const QString fresh = dir.filePath(QStringLiteral("fresh.jpg"));
  ASSERT_TRUE(test::WriteFileBytes(existing, "the picture before"));
  const WorkingBitmap picture = test::RandomPicture(400, 300, 24, 9);  // several of the sink's buffers
  for (const QString& path : {existing, fresh}) {
    JpegRowSink sink(FormatOf(picture), path, 100, false, {});
    WorkingBitmap band = MakeBand(FormatOf(picture).Layout, 200);
    CopyRows(picture, 0, 200, band);
    sink.WriteRows(band, 200);
  }
  EXPECT_EQ(test::FileBytes(existing), QByteArray("the picture before"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("existing.jpg")});
}

// A full disk is heard of while the rows are written, not when the picture
// is done: the writer hands the data on within a megabyte.
TEST(JpegRowSink, WriteFailureStopsTheRowsAtOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("full.jpg"));
  ASSERT_TRUE(test::WriteFileBytes(path, "the picture before"));
  constexpr int kWidth = 4000, kHeight = 4000, kBand = 16;  // noise at quality 100: about 8 KB a row
  const RowFormat format{RowLayout(kWidth, 24), kHeight};
  int written = 0;
  std::string message;
  QString file;
  {
    FileSizeLimit limit(256 << 10);
    ASSERT_TRUE(limit.Ok());
    JpegRowSink sink(format, path, 100, true, {});
    WorkingBitmap band = MakeBand(format.Layout, kBand);
    std::uint32_t seed = 3;
    try {
      while (written < kHeight) {
        for (std::size_t k = 0; k < band.ImageSize(); ++k) {
          seed = seed * 1664525u + 1013904223u;
          band.Bits()[k] = static_cast<std::uint8_t>(seed >> 24);
        }
        sink.WriteRows(band, kBand);
        written += kBand;
      }
      sink.Finish();
    } catch (const ImageIoError& e) {
      message = e.what();
      file = e.File();
    }
    EXPECT_THROW(sink.WriteRows(band, kBand), ImageIoError) << "a failed sink stays failed";
  }
  EXPECT_EQ(file, path);
  EXPECT_NE(message.find("cannot be written"), std::string::npos) << message;
  EXPECT_LT(written, kHeight / 4);
  EXPECT_EQ(test::FileBytes(path), QByteArray("the picture before"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("full.jpg")});
}

}  // namespace
}  // namespace velmora
