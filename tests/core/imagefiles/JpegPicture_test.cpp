#include "core/imagefiles/JfifDensity.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmora {
namespace {

using test::DataFile;

QString JpegFile(const char* relative) {
  return DataFile(QStringLiteral("jpeg/") + QString::fromUtf8(relative));
}

QByteArray ReadBytes(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  ASSERT_EQ(f.write(bytes), bytes.size());
}

std::string Sha256(const QByteArray& bytes) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

/// SHA-256 of the colours that pixel reads return, top row first: red, green
/// and blue bytes, or one gray byte per pixel for an 8-bit picture. The same
/// form as djpeg's PPM / PGM samples, see tests/data/jpeg/made/make_fixtures.sh.
std::string PixelDigest(const WorkingBitmap& b) {
  QByteArray bytes;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const PixelColor c = b.GetPixel(x, y);
      bytes.append(static_cast<char>(test::R(c)));
      if (b.BitsPerPixel() != 8) {
        bytes.append(static_cast<char>(test::G(c)));
        bytes.append(static_cast<char>(test::B(c)));
      }
    }
  return Sha256(bytes);
}

/// One marker segment of a JPEG stream. For SOS, `end` includes the
/// entropy-coded data that follows the header.
struct Segment {
  int marker = 0;
  QByteArray body;  // without the length field
  qsizetype begin = 0;
  qsizetype end = 0;
};

std::vector<Segment> Segments(const QByteArray& jpeg) {
  std::vector<Segment> out;
  const auto at = [&](qsizetype k) { return static_cast<unsigned char>(jpeg[k]); };
  qsizetype i = 0;
  while (i + 1 < jpeg.size()) {
    if (at(i) != 0xFF) {
      ADD_FAILURE() << "no marker at offset " << i;
      break;
    }
    Segment s;
    s.begin = i;
    s.marker = at(i + 1);
    i += 2;
    if (s.marker != 0xD8 && s.marker != 0xD9) {
      const int length = at(i) << 8 | at(i + 1);
      s.body = jpeg.mid(i + 2, length - 2);
      i += length;
      if (s.marker == 0xDA) {  // skip to the next marker that is no stuffing or restart
        while (i + 1 < jpeg.size() &&
               !(at(i) == 0xFF && at(i + 1) != 0x00 && !(at(i + 1) >= 0xD0 && at(i + 1) <= 0xD7)))
          ++i;
      }
    }
    s.end = i;
    out.push_back(s);
    if (s.marker == 0xD9) break;
  }
  return out;
}

int Byte(const QByteArray& b, qsizetype k) { return static_cast<unsigned char>(b[k]); }

/// The 37 × 21 picture that make_fixtures.sh encodes with cjpeg.
PixelColor PatternColor(int x, int y) {
  return MakeColor((x * 7 + y * 3) % 256, (x * y * 5) % 256, ((255 - x * 4 - y * 6) % 256 + 256) % 256);
}

WorkingBitmap Pattern(int bits = 24) {
  WorkingBitmap b;
  b.Create(37, 21, bits);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixel(x, y, PatternColor(x, y));
  return b;
}

QByteArray Encode(const WorkingBitmap& b, int quality) {
  JpegPicture p;
  p.Assign(b);
  p.SetQuality(quality);
  p.Compress();
  return p.CompressedData();
}

// --- loading and decoding ------------------------------------------------------

TEST(JpegPicture, LoadingRecordsTheHeaderOnly) {
  struct Case { const char* file; int width, height; bool gray, multiScan; };
  const Case cases[] = {
      {"go/video-001.jpg", 150, 103, false, false},
      {"go/video-001.progressive.jpg", 150, 103, false, true},
      {"go/video-005.gray.jpg", 150, 103, true, false},
      {"go/video-005.gray.q50.2x2.progressive.jpg", 150, 103, true, true},
      {"jpeg-decoder/edge/non-interleaved-mcu.jpg", 64, 16, false, true},
      {"made/gray-bands.jpg", 32, 24, true, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    JpegPicture p;
    p.LoadFromFile(JpegFile(k.file));
    EXPECT_EQ(p.Width(), k.width);
    EXPECT_EQ(p.Height(), k.height);
    EXPECT_EQ(p.Grayscale(), k.gray);
    EXPECT_EQ(p.MultiScan(), k.multiScan);
    EXPECT_FALSE(p.HasBitmap());
    EXPECT_EQ(p.CompressedData(), ReadBytes(JpegFile(k.file)));
  }
}

// Decoded samples against djpeg -dct float (with -colors 236 -onepass for gray
// files), which drives the same library with the same parameters; digests from
// make_fixtures.sh. Covers 4:4:4, 4:2:0, 4:2:2 and odd sampling, progressive
// and non-interleaved scans, a stream cut short after four scans, restart
// markers with garbage, an RGB (Adobe) file, arithmetic coding, 16-bit
// quantization tables and a 1-pixel-wide gray file.
TEST(JpegPicture, DecodesLikeTheReferenceDecoder) {
  struct Case { const char* file; int bits; std::int32_t pelsPerMeter; const char* digest; };
  const Case cases[] = {
      {"go/video-001.jpg", 24, 2835, "c0a6f3458d6429973b983438f9e00ab0e701e3502c541f865c458222038aace2"},
      {"go/video-001.progressive.jpg", 24, 2800, "c0a6f3458d6429973b983438f9e00ab0e701e3502c541f865c458222038aace2"},
      {"go/video-001.progressive.truncated.jpg", 24, 2800, "fc5b4f5c037ec34ddc2d2ae70f5d1e2db91df60ff89bdc05442dbb31b3f3f1a5"},
      {"go/video-001.221212.jpg", 24, 0, "34b1242981fe52bae736e162733b7538fc76791d717e2f29b974c2d717086665"},
      {"go/video-001.q50.420.jpg", 24, 2800, "6fa2181f314ad807d166134a09bd049fc2addae7952c83bba6308d76ffa712df"},
      {"go/video-001.q50.422.progressive.jpg", 24, 2800, "1583ad4ed95f2f2e59bb816e37267ed8d0aaea8959607cfde70980fc81cd081b"},
      {"go/video-001.rgb.jpg", 24, 0, "93bcedd47d4a0f575fdb5bd0a3dd36d2750357658b241e0cdfb2ee1d33b84827"},
      {"go/video-001.restart2.jpg", 24, 0, "f1bd2a9ec4a2f6203a2b039f6c18488deb5cc9abea108f8dd3dc5db4a90a36e1"},
      {"libjpeg-turbo/testorig.jpg", 24, 0, "67e062e199df2d79ce2b3d3810a95022f0fe6a7c9c4859fb73dc4a9d9974070e"},
      {"libjpeg-turbo/testimgari.jpg", 24, 0, "0b045e442af4960423d95aa7d8003ae2890840af41483eaf2cba8081507288da"},
      {"jpeg-decoder/edge/non-interleaved-mcu.jpg", 24, 11811, "65e412792ceef5f6a2d4fc2ae237917575d38412290dc694c2890c6857a541bb"},
      {"jpeg-decoder/edge/16bit-qtables.jpg", 24, 0, "861f9848c62da2e60d2cf47b2a07b719854bda6d1696127614ddd05234a5ab44"},
      {"go/video-005.gray.jpg", 8, 3937, "b3ca6dc8dd49c9403ec438982c17c84953de90a9636979c3149377eee13eabe3"},
      {"go/video-005.gray.q50.2x2.progressive.jpg", 8, 0, "c1db5c4c886023d16eccb3bb9abccdf1f3afc3210656558b09452656f3c12b45"},
      {"jpeg-decoder/edge/grayscale_long.jpg", 8, 0, "2172e02c08c47eb00d7426566616f207ce408d3123e86d7ceafb8843810adfe9"},
      {"made/gray-bands.jpg", 8, 0, "6fee843d6f8a69bb88b47874d935d80db34a6cf5875c1c811a362736e331f821"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    JpegPicture p;
    p.LoadFromFile(JpegFile(k.file));
    WorkingBitmap b;
    b.Assign(p);
    EXPECT_EQ(b.Width(), p.Width());
    EXPECT_EQ(b.Height(), p.Height());
    EXPECT_EQ(b.BitsPerPixel(), k.bits);
    EXPECT_EQ(b.ColorTable().size(), k.bits == 8 ? 236u : 0u);
    EXPECT_FALSE(b.TopDown());
    EXPECT_EQ(b.XPelsPerMeter(), k.pelsPerMeter);
    EXPECT_EQ(b.YPelsPerMeter(), k.pelsPerMeter);
    EXPECT_FALSE(b.PremultipliedAlpha());
    EXPECT_FALSE(b.TransparentKey().has_value());
    EXPECT_EQ(PixelDigest(b), k.digest);
  }
}

// Dots per inch and centimetre as pixels per metre and back. Every whole
// number of dots per inch comes back as itself, and every number of dots
// per centimetre as the same density (50 per centimetre are 127 per inch).
TEST(JfifDensity, ConvertsBothWaysAndKeepsEveryDensity) {
  using jpeg::JfifDensity;
  using jpeg::JfifDensityOf;
  using jpeg::PelsPerMeterOf;
  struct ToPels { int unit; unsigned value; std::int32_t pels; };
  for (const ToPels& k : {ToPels{1, 72, 2835}, ToPels{1, 96, 3780}, ToPels{1, 300, 11811}, ToPels{1, 1, 39},
                          ToPels{1, 65535, 2580118}, ToPels{2, 28, 2800}, ToPels{2, 65535, 6553500},
                          ToPels{0, 72, 0}, ToPels{3, 72, 0}, ToPels{1, 0, 0}, ToPels{2, 0, 0}})
    EXPECT_EQ(PelsPerMeterOf(k.unit, k.value), k.pels) << "unit " << k.unit << ", " << k.value;

  struct ToJfif { std::int32_t x, y; JfifDensity density; };
  const ToJfif toJfif[] = {
      {2835, 2835, {1, 72, 72}},    // a BMP file's usual 72 dots per inch
      {3780, 2835, {1, 96, 72}},
      {2800, 2800, {2, 28, 28}},
      {5000, 5000, {1, 127, 127}},  // = 50 per centimetre
      {2835, 2800, {1, 72, 71}},    // neither unit exact for both: the nearest dots per inch
      {1234, 1234, {1, 31, 31}},
      {6553500, 6553500, {2, 65535, 65535}},
      {0, 2835, {}},                // no resolution: unit 0, 1 × 1
      {2835, -1, {}},
      {19, 19, {}},                 // below half a dot per inch
      {2147483647, 2147483647, {}},  // beyond any 16-bit number
  };
  for (const ToJfif& k : toJfif) {
    const JfifDensity d = JfifDensityOf(k.x, k.y);
    EXPECT_TRUE(d == k.density) << k.x << " x " << k.y << " gave unit " << int{d.unit} << ", " << d.x << " x " << d.y;
  }

  for (unsigned v = 1; v <= 65535; ++v) {
    const std::int32_t inch = PelsPerMeterOf(1, v);
    ASSERT_TRUE(JfifDensityOf(inch, inch) == (JfifDensity{1, static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(v)}))
        << v << " dots per inch";
    const std::int32_t cm = PelsPerMeterOf(2, v);
    const JfifDensity d = JfifDensityOf(cm, cm);
    ASSERT_EQ(PelsPerMeterOf(d.unit, d.x), cm) << v << " dots per centimetre";
    const bool wholeInches = v % 50 == 0 && v / 50 * 127 <= 65535;
    ASSERT_EQ(d.unit, wholeInches ? 1 : 2) << v << " dots per centimetre";
  }
}

TEST(JpegPicture, GrayFilesUseTheQuantizersLevels) {
  JpegPicture p;
  p.LoadFromFile(JpegFile("made/gray-bands.jpg"));
  WorkingBitmap b;
  b.Assign(p);
  ASSERT_EQ(b.BitsPerPixel(), 8);
  const auto& table = b.ColorTable();
  ASSERT_EQ(table.size(), 236u);
  for (int j = 0; j < 236; ++j) EXPECT_EQ(table[static_cast<std::size_t>(j)], test::Gray((255 * j + 117) / 235)) << j;
  for (int missing : {6, 19, 32, 45, 57, 70, 83, 96, 108, 121, 134, 147, 159, 172, 185, 198, 210, 223, 236, 249})
    EXPECT_EQ(std::count(table.begin(), table.end(), test::Gray(missing)), 0) << missing;

  // The file holds three flat bands of 8 rows: 127, 128 and 134. 127 is a
  // level that the quantizer maps to itself and stays flat. 134 is no level
  // and dithers to a mix of its neighbours 133 and 135. 128 is a level, but it
  // lies exactly on the quantizer's boundary between levels 127 and 128, so
  // undithered it becomes 127: the band's first row comes out all 127, and
  // only the error carried down lifts the later rows to 128, all but about
  // one pixel a row.
  const auto band = [&](int y0) {
    std::multiset<int> seen;
    for (int y = y0; y < y0 + 8; ++y)
      for (int x = 0; x < b.Width(); ++x) seen.insert(test::R(b.GetPixel(x, y)));
    return seen;
  };
  const auto b127 = band(0), b128 = band(8), b134 = band(16);
  EXPECT_EQ(b127.count(127), b127.size());
  EXPECT_EQ(b128.count(128) + b128.count(127), b128.size());
  EXPECT_GT(b128.count(128), 3 * b128.size() / 4);
  EXPECT_EQ(b134.count(133) + b134.count(135), b134.size());
  EXPECT_EQ(b134.count(133), b134.count(135));
}

TEST(JpegPicture, StreamsCutShortStillDecode) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case { const char* file; double keep; };
  const Case cases[] = {
      {"go/video-001.jpg", 0.5},
      {"go/video-001.jpg", 0.05},
      {"go/video-001.progressive.jpg", 0.3},
      {"go/video-005.gray.jpg", 0.5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.file) + " keeping " + std::to_string(k.keep));
    const QByteArray whole = ReadBytes(JpegFile(k.file));
    const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
    WriteBytes(cut, whole.left(static_cast<qsizetype>(static_cast<double>(whole.size()) * k.keep)));
    JpegPicture p;
    p.LoadFromFile(cut);
    WorkingBitmap b;
    ASSERT_NO_THROW(b.Assign(p));
    EXPECT_EQ(b.Width(), 150);
    EXPECT_EQ(b.Height(), 103);
    EXPECT_EQ(p.Gaps(), (ReadGaps{true, false}));
  }
}

// What decoding filled in, from libjpeg's warnings and, for a file cut off
// between two scans (no damaged data, only data never sent), from the scans
// that came. A file whose picture data are complete but whose end marker is
// missing has no gap; neither has a progressive file that ends properly after
// fewer scans than usual.
TEST(JpegPicture, GapsSayWhatWasFilledIn) {
  const QByteArray baseline = ReadBytes(JpegFile("go/video-001.jpg"));
  const QByteArray progressive = ReadBytes(JpegFile("go/video-001.progressive.jpg"));
  const QByteArray sequential = ReadBytes(DataFile(QStringLiteral("hostile/multiscan-16-whole.jpg")));
  // The stream up to the last scan of a file, without it and without the end marker.
  const auto beforeLastScan = [](const QByteArray& jpeg) {
    qsizetype last = -1;
    for (const auto& segment : Segments(jpeg))
      if (segment.marker == 0xDA) last = segment.begin;
    return jpeg.left(last);
  };
  struct Case { const char* name; QByteArray data; ReadGaps gaps; };
  const Case cases[] = {
      {"baseline", baseline, {}},
      {"progressive", progressive, {}},
      {"sequential, a scan per component", sequential, {}},
      {"progression that ends early, properly", ReadBytes(JpegFile("go/video-001.progressive.truncated.jpg")), {}},
      {"restart markers with garbage", ReadBytes(JpegFile("go/video-001.restart2.jpg")), {}},
      {"baseline without its end marker", baseline.chopped(2), {}},
      {"progressive without its end marker", progressive.chopped(2), {}},
      {"baseline cut in its scan", baseline.left(baseline.size() / 2), {true, false}},
      {"progressive cut in a scan", progressive.left(progressive.size() * 3 / 10), {true, false}},
      {"progressive cut between scans", beforeLastScan(progressive), {true, false}},
      {"sequential cut between scans", beforeLastScan(sequential), {true, false}},
      {"a scan short of its data", ReadBytes(JpegFile("jpeg-decoder/corrupt/dc-predictor-overflow.jpg")), {false, true}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.data.isEmpty());
    JpegPicture p;
    p.LoadFromData(k.data, QStringLiteral("gaps.jpg"));
    EXPECT_EQ(p.Gaps(), ReadGaps()) << "known only once decoded";
    ASSERT_NO_THROW(p.Bitmap());
    EXPECT_EQ(p.Gaps().EndedEarly, k.gaps.EndedEarly);
    EXPECT_EQ(p.Gaps().DamagedData, k.gaps.DamagedData);
  }
}

// Each failure is an ImageFormatError whose message names the file and carries
// the reason; `atLoad` tells whether reading the header already fails or only
// decoding does.
TEST(JpegPicture, DamagedAndUnsupportedFilesFailCleanly) {
  struct Case { const char* file; bool atLoad; const char* reason; };
  const Case cases[] = {
      {"made/not-a-jpeg.JPG", true, "Not a JPEG file"},
      {"jpeg-decoder/corrupt/empty.jpg", false, "Empty input file"},
      {"jpeg-decoder/corrupt/missing-sof.jpg", true, "contains no image"},
      {"jpeg-decoder/corrupt/missing-frame-image-1410.jpg", true, "contains no image"},
      {"jpeg-decoder/corrupt/missing-sos.jpg", true, "missing SOS"},
      {"jpeg-decoder/corrupt/invalid-dimensions.jpg", true, "Empty JPEG image"},
      {"jpeg-decoder/corrupt/null_height.jpg", true, "Empty JPEG image"},
      {"jpeg-decoder/corrupt/max_size.jpg", true, "65500"},
      {"jpeg-decoder/corrupt/derive-huffman-codes-overflow.jpg", true, "Bogus Huffman table"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    const QString path = JpegFile(k.file);
    const QString name = QFileInfo(path).fileName();
    JpegPicture p;
    WorkingBitmap b;
    try {
      p.LoadFromFile(path);
      EXPECT_FALSE(k.atLoad) << "loading should have failed";
      b.Assign(p);
      ADD_FAILURE() << "decoding should have failed";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(p.HasBitmap(), false);
      EXPECT_EQ(e.File(), path);
      EXPECT_TRUE(e.Problem().contains(QString::fromUtf8(k.reason))) << e.what();
      EXPECT_NE(std::string(e.what()).find(name.toStdString()), std::string::npos) << e.what();
    }
    EXPECT_EQ(b.Width(), 0);
  }
}

// Damaged files that the library recovers from, with warnings only.
TEST(JpegPicture, RecoverableDamageDecodes) {
  for (const char* file : {"jpeg-decoder/corrupt/dc-predictor-overflow.jpg",
                           "jpeg-decoder/edge/progressive-missing-dc.jpg"}) {
    SCOPED_TRACE(file);
    JpegPicture p;
    p.LoadFromFile(JpegFile(file));
    WorkingBitmap b;
    ASSERT_NO_THROW(b.Assign(p));
    EXPECT_EQ(b.Width(), p.Width());
    EXPECT_EQ(b.Height(), p.Height());
  }
}

TEST(JpegPicture, FailedLoadLeavesThePictureAsItWas) {
  JpegPicture p;
  p.LoadFromFile(JpegFile("go/video-001.jpg"));
  EXPECT_THROW(p.LoadFromFile(JpegFile("made/not-a-jpeg.JPG")), ImageFormatError);
  EXPECT_THROW(p.LoadFromFile(JpegFile("no such file.jpg")), ImageIoError);
  EXPECT_EQ(p.Width(), 150);
  EXPECT_EQ(p.CompressedData(), ReadBytes(JpegFile("go/video-001.jpg")));
  WorkingBitmap b;
  b.Assign(p);
  EXPECT_EQ(b.Height(), 103);
}

// Header patches of a good file: the sizes and precision come from the file,
// so they are checked before anything is allocated for them.
TEST(JpegPicture, HostileHeadersAreRefused) {
  const QByteArray good = ReadBytes(JpegFile("go/video-001.jpg"));
  qsizetype sof = -1;
  for (const auto& s : Segments(good))
    if (s.marker == 0xC0) sof = s.begin + 4;  // precision, height, width follow
  ASSERT_GT(sof, 0);
  struct Case { const char* name; qsizetype offset; QByteArray bytes; bool atLoad; const char* reason; };
  const Case cases[] = {
      {"12-bit samples", sof, QByteArray("\x0C", 1), true, "precision 12"},
      {"40000 x 40000 pixels", sof + 1, QByteArray("\x9C\x40\x9C\x40", 4), false, "larger than this program accepts"},
      {"width 0", sof + 3, QByteArray("\x00\x00", 2), true, "Empty JPEG image"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    QByteArray bytes = good;
    bytes.replace(k.offset, k.bytes.size(), k.bytes);
    const QString path = dir.filePath(QStringLiteral("patched.jpg"));
    WriteBytes(path, bytes);
    JpegPicture p;
    try {
      p.LoadFromFile(path);
      EXPECT_FALSE(k.atLoad);
      WorkingBitmap b;
      b.Assign(p);
      ADD_FAILURE() << "decoding should have failed";
    } catch (const ImageFormatError& e) {
      EXPECT_TRUE(e.Problem().contains(QString::fromUtf8(k.reason))) << e.what();
    }
  }

  // A lower limit (as the fuzzer sets it) applies the same way.
  JpegPicture p;
  p.LoadFromFile(JpegFile("go/video-001.jpg"));
  p.SetPixelLimit(150 * 103 - 1);
  EXPECT_THROW(p.Bitmap(), ImageFormatError);
  p.SetPixelLimit(150 * 103);
  EXPECT_EQ(p.Bitmap().Width(), 150);
}

// A progressive file may repeat scans; the library only warns about that. A
// flood of scans is refused instead of walking the picture again for each.
TEST(JpegPicture, ScanFloodIsRefused) {
  const QByteArray good = ReadBytes(JpegFile("go/video-001.progressive.jpg"));
  const auto segments = Segments(good);
  ASSERT_GE(segments.size(), 2u);
  const Segment& lastScan = segments[segments.size() - 2];
  ASSERT_EQ(lastScan.marker, 0xDA);
  const QByteArray head = good.left(lastScan.begin);
  const QByteArray scan = good.mid(lastScan.begin, lastScan.end - lastScan.begin);
  const int scansBefore =
      static_cast<int>(std::count_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xDA; })) - 1;

  for (const int total : {JpegPicture::kMaxInclScans, JpegPicture::kMaxInclScans + 1}) {
    SCOPED_TRACE(total);
    QByteArray flood = head;
    for (int i = scansBefore; i < total; ++i) flood += scan;
    flood += QByteArray("\xFF\xD9", 2);
    JpegPicture p;
    p.LoadFromData(flood, QStringLiteral("flood.jpg"));
    if (total <= JpegPicture::kMaxInclScans) {
      EXPECT_NO_THROW(p.Bitmap());
    } else {
      try {
        p.Bitmap();
        ADD_FAILURE() << "a flood of scans should be refused";
      } catch (const ImageFormatError& e) {
        EXPECT_TRUE(e.Problem().contains(QStringLiteral("scans"))) << e.what();
      }
    }
  }
}

// A file of several scans is decoded from coefficient arrays of the whole
// picture, 128 bytes per 8 × 8 block of each component rounded up to its
// sampling factors; a file of one scan needs none. They are counted from the
// header and refused above the memory limit before libjpeg allocates them.
TEST(JpegPicture, CoefficientMemoryIsBoundedFromTheHeader) {
  struct Case { const char* file; std::uint64_t bytes; };
  const Case cases[] = {
      {"go/video-001.jpg", 0},
      {"go/video-005.gray.jpg", 0},
      // 4:4:4, 19 × 13 blocks in each of three components
      {"go/video-001.progressive.jpg", 3 * 19 * 13 * 128},
      // 4:2:2: Y 19 blocks wide rounded up to 20 for its factor 2, Cb and Cr 10
      {"go/video-001.q50.422.progressive.jpg", (20 * 13 + 2 * 10 * 13) * 128},
      // gray, 2 × 2 sampling: 19 × 13 blocks rounded up to 20 × 14
      {"go/video-005.gray.q50.2x2.progressive.jpg", 20 * 14 * 128},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.file);
    JpegPicture p;
    p.LoadFromFile(JpegFile(k.file));
    EXPECT_EQ(p.CoefficientBytes(), k.bytes);

    JpegPicture::DecodeLimits limits;
    limits.max_incl_memory_bytes = k.bytes;  // inclusive: exactly enough
    p.SetDecodeLimits(limits);
    ASSERT_NO_THROW(p.Bitmap());
    if (k.bytes == 0) continue;
    JpegPicture tight;
    tight.LoadFromFile(JpegFile(k.file));
    limits.max_incl_memory_bytes = k.bytes - 1;
    tight.SetDecodeLimits(limits);
    try {
      tight.Bitmap();
      ADD_FAILURE() << "decoded beyond the memory limit";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.File(), JpegFile(k.file));
      EXPECT_TRUE(e.Problem().contains(QStringLiteral("progressive JPEG of 150 × 103 pixels would need 1 MiB of memory")))
          << e.what();
      EXPECT_FALSE(tight.HasBitmap());
    }
  }
}

// Every scan walks all blocks of its components, even when it holds nothing,
// so the blocks of all scans together are bounded, not only their count.
TEST(JpegPicture, ScanWorkIsBoundedInBlocks) {
  // Gray, so that every scan walks the one component's ceil(150 / 8) ×
  // ceil(103 / 8) blocks.
  const QByteArray gray = ReadBytes(JpegFile("go/video-005.gray.q50.2x2.progressive.jpg"));
  const auto segments = Segments(gray);
  const auto scans = static_cast<std::uint64_t>(
      std::count_if(segments.begin(), segments.end(), [](const Segment& s) { return s.marker == 0xDA; }));
  ASSERT_EQ(scans, 6u);
  const std::uint64_t work = scans * 19 * 13;
  for (const std::uint64_t limit : {work, work - 1}) {
    SCOPED_TRACE(limit);
    JpegPicture p;
    JpegPicture::DecodeLimits limits;
    limits.max_incl_scan_blocks = limit;
    p.SetDecodeLimits(limits);
    p.LoadFromData(gray, QStringLiteral("gray.jpg"));
    if (limit == work) {
      EXPECT_NO_THROW(p.Bitmap());
      continue;
    }
    try {
      p.Bitmap();
      ADD_FAILURE() << "the last scan should cross the bound";
    } catch (const ImageFormatError& e) {
      EXPECT_TRUE(e.Problem().contains(QStringLiteral("with scan 6 they would decode %1 blocks").arg(work))) << e.what();
    }
  }
}

// --- encoding ---------------------------------------------------------------------

// The stream equals what cjpeg -dct float -quality Q -baseline makes of the
// same RGB samples (digests from make_fixtures.sh): default settings except
// the quality and the floating-point DCT, rows handed over as RGB.
TEST(JpegPicture, EncodesLikeTheReferenceEncoder) {
  struct Case { int quality; const char* digest; };
  const Case cases[] = {
      {100, "43bcec755dd61098cde712967a742ba0957b7837e6db273a9ae16107804d0fe3"},
      {90, "957ecc93c65310932aef6f493c7f3d0275d0785ed5a6d42e310ad5857b24e630"},
      {20, "4011506c6d42bd4a27d789c2f16e05794e3f283313929f0bbc53fb190c36fddf"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.quality);
    EXPECT_EQ(Sha256(Encode(Pattern(), k.quality)), k.digest);
  }
  // 90 is the default quality.
  JpegPicture p;
  EXPECT_EQ(p.Quality(), 90);
  p.Assign(Pattern());
  p.Compress();
  EXPECT_EQ(Sha256(p.CompressedData()), cases[1].digest);
}

// Every layout is encoded with the colours that its pixel reads return, the
// same stream as a 24-bit copy of those colours gives.
TEST(JpegPicture, EveryLayoutIsEncodedThroughItsPixelColours) {
  struct Case { const char* name; int bits; std::optional<BitFieldMasks> masks; bool topDown, premultiplied; };
  const Case cases[] = {
      {"1-bit", 1, std::nullopt, false, false},
      {"4-bit", 4, std::nullopt, false, false},
      {"8-bit", 8, std::nullopt, false, false},
      {"16-bit 5-5-5", 16, std::nullopt, false, false},
      {"16-bit 5-6-5", 16, BitFieldMasks{0xF800, 0x07E0, 0x001F}, false, false},
      {"24-bit top-down", 24, std::nullopt, true, false},
      {"32-bit", 32, std::nullopt, false, false},
      {"32-bit with masks", 32, BitFieldMasks{0x000000FF, 0x0000FF00, 0x00FF0000}, false, false},
      {"32-bit premultiplied", 32, std::nullopt, false, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    WorkingBitmap b;
    b.Create(37, 21, k.bits);
    b.SetMasks(k.masks);
    b.SetTopDown(k.topDown);
    b.SetPremultipliedAlpha(k.premultiplied);
    if (k.bits <= 8) {
      std::vector<PixelColor> table;
      for (int i = 0; i < (1 << k.bits); ++i) table.push_back(MakeColor(i * 255 / ((1 << k.bits) - 1), (i * 37) & 255, 255 - i));
      b.SetColorTable(table);
    }
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        b.SetPixel(x, y, PatternColor(x, y));
        if (k.bits == 32 && !k.masks) b.ScanLine(y)[4 * x + 3] = static_cast<std::uint8_t>(x * 13 + y);
      }
    WorkingBitmap shown;
    shown.Create(b.Width(), b.Height(), 24);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) shown.SetPixel(x, y, b.GetPixel(x, y));
    EXPECT_EQ(Encode(b, 90), Encode(shown, 90));
  }
}

// SOI; APP0 JFIF 1.01 with the source's density (dots per centimetre or
// inch), or unit 0 and 1 × 1 for a picture without one, no thumbnail;
// quantization tables (all 1 at quality 100); SOF0 with 2 × 2, 1 × 1, 1 × 1
// sampling; the four standard Huffman tables; one interleaved scan; EOI.
// Also for a gray source and a progressive one.
TEST(JpegPicture, WrittenFilesAreBaselineWithTheStandardMarkers) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  struct Case {
    const char* source;
    bool withoutResolution;
    QByteArray density;  // unit, horizontal, vertical
  };
  const Case cases[] = {
      {"go/video-001.progressive.jpg", false, QByteArray("\x02\x00\x1c\x00\x1c", 5)},
      {"go/video-005.gray.jpg", false, QByteArray("\x01\x00\x64\x00\x64", 5)},
      {"go/video-001.progressive.jpg", true, QByteArray("\x00\x00\x01\x00\x01", 5)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.source) + (k.withoutResolution ? " without resolution" : ""));
    JpegPicture in;
    in.LoadFromFile(JpegFile(k.source));
    WorkingBitmap b;
    b.Assign(std::move(in));
    if (k.withoutResolution) b.SetResolution(0, 0);
    JpegPicture out;
    out.Assign(b);
    b.Release();
    out.SetQuality(100);
    const QString path = dir.filePath(QStringLiteral("out.jpg"));
    out.SaveToFile(path);
    const QByteArray jpeg = ReadBytes(path);

    const auto segments = Segments(jpeg);
    std::vector<int> order;
    for (const auto& s : segments) order.push_back(s.marker);
    ASSERT_EQ(order, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA, 0xD9}));
    EXPECT_EQ(segments.back().end, jpeg.size());

    const QByteArray& app0 = segments[1].body;
    EXPECT_EQ(app0, QByteArray("JFIF\0\x01\x01", 7) + k.density + QByteArray("\x00\x00", 2));

    for (int t = 0; t < 2; ++t) {
      const QByteArray& dqt = segments[2 + static_cast<std::size_t>(t)].body;
      ASSERT_EQ(dqt.size(), 65);
      EXPECT_EQ(Byte(dqt, 0), t) << "8-bit table, id " << t;
      for (int i = 1; i < 65; ++i) EXPECT_EQ(Byte(dqt, i), 1) << "table " << t << " entry " << i;
    }

    const QByteArray& sof = segments[4].body;
    EXPECT_EQ(sof, (QByteArray("\x08\x00\x67\x00\x96\x03", 6) + QByteArray("\x01\x22\x00\x02\x11\x01\x03\x11\x01", 9)));

    // Class and id, then the 16 code-length counts of the JPEG standard's
    // Annex K tables; the value lists hold 12, 162, 12 and 162 entries.
    const int dht[4][17] = {
        {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
        {0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D},
        {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0},
        {0x11, 0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
    };
    for (int t = 0; t < 4; ++t) {
      const QByteArray& body = segments[5 + static_cast<std::size_t>(t)].body;
      ASSERT_GE(body.size(), 17);
      int values = 0;
      for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(Byte(body, i), dht[t][i]) << "table " << t << " byte " << i;
        if (i > 0) values += dht[t][i];
      }
      EXPECT_EQ(body.size(), 17 + values);
    }

    EXPECT_EQ(segments[9].body, QByteArray("\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00", 10));

    JpegPicture again;
    again.LoadFromFile(path);
    EXPECT_FALSE(again.Grayscale());
    EXPECT_FALSE(again.MultiScan());
  }
}

// Gray noise makes a stream of about 190 KiB, three times the output
// buffer's first 64 KiB, so the buffer grows twice; the stream must still be
// whole. With red =
// green = blue the chroma is flat, so at quality 100 every decoded sample
// stays within a step or two of the original.
TEST(JpegPicture, LargeStreamsStayWhole) {
  WorkingBitmap noise;
  noise.Create(400, 300, 24);
  std::uint32_t seed = 7;
  for (int y = 0; y < noise.Height(); ++y)
    for (int x = 0; x < noise.Width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      noise.SetPixel(x, y, test::Gray(static_cast<int>(seed >> 24)));
    }
  const QByteArray jpeg = Encode(noise, 100);
  EXPECT_GT(jpeg.size(), 128 * 1024);
  ASSERT_GE(jpeg.size(), 2);
  EXPECT_EQ(jpeg.right(2), QByteArray("\xFF\xD9", 2));

  JpegPicture back;
  back.LoadFromData(jpeg, QStringLiteral("noise.jpg"));
  const WorkingBitmap& b = back.Bitmap();
  ASSERT_EQ(b.Width(), 400);
  ASSERT_EQ(b.Height(), 300);
  int worst = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      for (const auto channel : {test::R, test::G, test::B})
        worst = std::max(worst, std::abs(channel(b.GetPixel(x, y)) - channel(noise.GetPixel(x, y))));
  EXPECT_LE(worst, 2);
}

// Full chroma: every component sampled 1 × 1 in SOF0. Columns of pure red
// and pure blue, one pixel wide, keep their colours at quality 100, where
// halved chroma (the default) smears them into each other.
TEST(JpegPicture, FullChromaKeepsThinColouredLinesCrisp) {
  WorkingBitmap stripes;
  stripes.Create(32, 32, 24);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) stripes.SetPixel(x, y, x % 2 ? MakeColor(255, 0, 0) : MakeColor(0, 0, 255));

  struct Case { bool full; const char* sampling; };
  const Case cases[] = {{false, "\x01\x22\x00\x02\x11\x01\x03\x11\x01"}, {true, "\x01\x11\x00\x02\x11\x01\x03\x11\x01"}};
  int worst[2] = {0, 0};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.full);
    JpegPicture p;
    EXPECT_FALSE(p.FullChroma());
    p.Assign(stripes);
    p.SetQuality(100);
    p.SetFullChroma(k.full);
    p.Compress();
    const QByteArray jpeg = p.CompressedData();
    bool sawFrame = false;
    for (const auto& segment : Segments(jpeg))
      if (segment.marker == 0xC0) {
        sawFrame = true;
        EXPECT_EQ(segment.body.mid(6), QByteArray(k.sampling, 9));
      }
    EXPECT_TRUE(sawFrame);

    JpegPicture back;
    back.LoadFromData(jpeg, QStringLiteral("stripes.jpg"));
    const WorkingBitmap& b = back.Bitmap();
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        for (const auto channel : {test::R, test::G, test::B})
          worst[k.full] = std::max(worst[k.full], std::abs(channel(b.GetPixel(x, y)) - channel(stripes.GetPixel(x, y))));
  }
  EXPECT_LE(worst[1], 8);
  EXPECT_GE(worst[0], 64);
}

TEST(JpegPicture, SavingKeepsTheCompressedData) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString first = dir.filePath(QStringLiteral("first.jpg"));
  const QString second = dir.filePath(QStringLiteral("second.jpg"));

  // An encoded picture is encoded once: a later quality does not change it.
  JpegPicture p;
  p.Assign(Pattern());
  p.SaveToFile(first);
  p.SetQuality(10);
  p.SaveToFile(second);
  EXPECT_EQ(ReadBytes(first), ReadBytes(second));
  EXPECT_EQ(ReadBytes(first), Encode(Pattern(), 90));

  // A loaded file is written back byte for byte, even after decoding.
  JpegPicture loaded;
  loaded.LoadFromFile(JpegFile("go/video-001.progressive.jpg"));
  EXPECT_EQ(loaded.Bitmap().Width(), 150);
  loaded.SaveToFile(first);
  EXPECT_EQ(ReadBytes(first), ReadBytes(JpegFile("go/video-001.progressive.jpg")));

  // Quality is clamped to 1 to 100.
  p.SetQuality(0);
  EXPECT_EQ(p.Quality(), 1);
  p.SetQuality(101);
  EXPECT_EQ(p.Quality(), 100);
}

TEST(JpegPicture, SavingFailuresAreReported) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("out.jpg"));

  JpegPicture empty;
  EXPECT_THROW(empty.SaveToFile(path), ImageFormatError);
  JpegPicture fromEmptyFile;
  fromEmptyFile.LoadFromFile(JpegFile("jpeg-decoder/corrupt/empty.jpg"));
  EXPECT_THROW(fromEmptyFile.SaveToFile(path), ImageFormatError);

  // Beyond the format's 65500 pixels per side the library refuses.
  WorkingBitmap wide;
  wide.Create(65501, 1, 24);
  JpegPicture p;
  p.Assign(std::move(wide));
  try {
    p.SaveToFile(path);
    ADD_FAILURE() << "a side beyond 65500 should be refused";
  } catch (const ImageFormatError& e) {
    EXPECT_EQ(e.File(), path);
    EXPECT_TRUE(e.Problem().contains(QStringLiteral("65500"))) << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(path));

  JpegPicture good;
  good.Assign(Pattern());
  EXPECT_THROW(good.SaveToFile(dir.filePath(QStringLiteral("no such folder/out.jpg"))), ImageIoError);
}

// --- copies between the picture and the working bitmap ----------------------------

TEST(JpegPicture, CopiesAreIndependent) {
  // The encoder's copy survives changes to and the release of its source.
  WorkingBitmap source = Pattern();
  JpegPicture p;
  p.Assign(source);
  source.SetPixel(0, 0, 0xFFFFFF);
  source.Release();
  p.Compress();
  EXPECT_EQ(p.CompressedData(), Encode(Pattern(), 90));

  // The working bitmap's copy of a decoded picture is its own; the picture
  // keeps its bitmap for later requests.
  JpegPicture decoded;
  decoded.LoadFromFile(JpegFile("go/video-001.jpg"));
  WorkingBitmap a;
  a.Assign(decoded);
  const PixelColor original = a.GetPixel(5, 5);
  a.SetPixel(5, 5, original ^ 0xFFFFFF);
  EXPECT_TRUE(decoded.HasBitmap());
  EXPECT_EQ(decoded.Bitmap().GetPixel(5, 5), original);

  // Taking the picture over leaves the JPEG object with its data only.
  WorkingBitmap taken;
  taken.Assign(std::move(decoded));
  EXPECT_EQ(taken.GetPixel(5, 5), original);
  EXPECT_FALSE(decoded.HasBitmap());  // NOLINT(bugprone-use-after-move): the contract says what is left
  EXPECT_EQ(decoded.Bitmap().GetPixel(5, 5), original);
}

}  // namespace
}  // namespace velmora
