// BMP reading and writing: the BMP suite against an independent decoding
// (tests/data/bmpsuite/digests.txt, made once with ImageMagick), round trips
// of every readable file, the byte figures of written headers, run-length
// expansion, damaged files and un-premultiplying.
#include "core/imagefiles/BmpRowStreams.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <climits>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// --- helpers -----------------------------------------------------------------

Bytes ReadBytes(const QString& path) {
  QFile f(path);
  // An unreadable file comes back as an empty vector, the same as a file of no bytes, so a caller
  // that patches or indexes the result has to check it first.
  // DamagedFilesAreRefusedAndLeaveThePictureAlone and FuzzRegressions assert that it is not empty
  // for this reason.
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray a = f.readAll();
  return Bytes(a.begin(), a.end());
}

// The ASSERT macros need a function that returns void, because on failure they leave it with a
// plain return. A failed write therefore ends this helper but not the calling test, which goes on
// with whatever is on disk. Truncate lets one path be used again for each case of a loop, even
// when the next file is shorter.
void WriteBytes(const QString& path, const Bytes& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())),
            static_cast<qint64>(bytes.size()));
}

// The name is not opened; it is what an ImageFormatError reports as its file. Tests that compare
// e.File() with a path pass that path here, so that the memory reading and the disk reading can be
// held to the same expectation.
WorkingBitmap Load(const Bytes& bytes, const QString& name = QStringLiteral("test.bmp")) {
  return LoadBmpFromMemory(bytes, name);
}

// md5 of the picture's red, green, blue bytes, top row first: the same
// digest as make_digests.py takes of ImageMagick's decoding.
std::string Digest(const WorkingBitmap& b) { return test::PixelDigest(b); }

struct Expected {
  std::string size;  // "127x64"
  std::string md5;
};

// Maps a suite-relative name such as "g/pal8.bmp" to the size and md5 on its line. A line that
// does not split into exactly three fields at single spaces is dropped without notice, and a
// missing file gives an empty map. The tests guard against both: one asserts that the map is not
// empty, the other counts how many digests it compared.
std::map<std::string, Expected> ReadDigests() {
  std::map<std::string, Expected> out;
  QFile f(test::DataFile(QStringLiteral("bmpsuite/digests.txt")));
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
  while (!f.atEnd()) {
    const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
    if (parts.size() == 3) out[parts[0].toStdString()] = {parts[1].toStdString(), parts[2].toStdString()};
  }
  return out;
}

// The folder is put back in front of each name, because this joined form is the key used in
// ReadDigests, kRefused and kEndedEarly, and what SuitePath expects. A missing folder yields an
// empty list rather than an error, so callers check the number of files before or after their
// loops.
std::vector<std::string> SuiteFiles(const char* folder) {
  std::vector<std::string> out;
  const QDir dir(test::DataFile(QStringLiteral("bmpsuite/") + QLatin1String(folder)));
  for (const QString& name : dir.entryList({QStringLiteral("*.bmp")}, QDir::Files, QDir::Name))
    out.push_back(std::string(folder) + "/" + name.toStdString());
  return out;
}

QString SuitePath(const std::string& relative) {
  return test::DataFile(QStringLiteral("bmpsuite/") + QString::fromStdString(relative));
}

// Reads four bytes, lowest first, as BMP stores its fields. Each byte is widened to 32 bits
// unsigned before the shift; without that, a top byte of 0x80 or more would be shifted into the
// sign of an int. The vector must hold at + 4 bytes, since nothing here checks it.
std::uint32_t U32At(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16At(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

void PutU32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// Takes 32 bits but stores the low 16, so the core header's width and height in MakeBmp are cut to
// that range: a value of 70000 would be stored as 4464.
void PutU16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

// A BMP file put together field by field, so that each test shows the layout
// it is about.
struct FileLayout {
  std::uint32_t headerSize = 40;  // 12: core header
  std::int32_t width = 1;
  // A negative height means that the top row is stored first. MakeBmp writes it as its 32-bit
  // pattern, which the reader turns back into a sign.
  std::int32_t height = 1;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  // Written as given, not taken from the size of the table. A test with a short table must set it,
  // because 0 at 8 bits or less stands for the full 2^bits entries and the reader would then take
  // pixel bytes for colours.
  std::uint32_t colorsUsed = 0;
  std::vector<std::uint32_t> masks = {};  // after a 40-byte header, else header bytes 40-51
  std::vector<PixelColor> table = {};
  Bytes gap = {};  // between the colour table and the pixels; the offset field points past it
  Bytes pixels = {};
};

// Builds what follows the 14-byte file header first, since the size and offset fields in that
// header depend on its length. Nothing is checked or corrected, which is what lets tests describe
// contradictory files. With the defaults and 4 pixel bytes the body has 40 bytes, so the offset
// field holds 54 and the size field 58.
Bytes MakeBmp(const FileLayout& s) {
  Bytes body;
  const bool core = s.headerSize == 12;
  if (core) {
    PutU32(body, 12);
    PutU16(body, static_cast<std::uint32_t>(s.width));
    PutU16(body, static_cast<std::uint32_t>(s.height));
    PutU16(body, s.planes);
    PutU16(body, s.bits);
  } else {
    PutU32(body, s.headerSize);
    PutU32(body, static_cast<std::uint32_t>(s.width));
    PutU32(body, static_cast<std::uint32_t>(s.height));
    PutU16(body, s.planes);
    PutU16(body, s.bits);
    PutU32(body, s.compression);
    PutU32(body, s.imageSize);
    PutU32(body, static_cast<std::uint32_t>(s.xPelsPerMeter));
    PutU32(body, static_cast<std::uint32_t>(s.yPelsPerMeter));
    PutU32(body, s.colorsUsed);
    PutU32(body, 0);
    // In a longer header the masks are header bytes 40 to 51, so they must be pushed before the
    // resize that fills up the rest with zeros. For headerSize 124 that is 40 bytes of fields, 12
    // of masks and 72 of zeros. With a header of exactly 40 bytes they come after it, hence the
    // second loop behind the resize.
    if (s.headerSize > 40)
      for (std::uint32_t m : s.masks) PutU32(body, m);
    body.resize(s.headerSize, 0);
    if (s.headerSize == 40)
      for (std::uint32_t m : s.masks) PutU32(body, m);
  }
  // PixelColor keeps red in its lowest byte, while the file wants blue first, so the bytes go out
  // from the third down to the first. Entries take 3 bytes after a core header and 4, the last
  // being 0, after the others.
  for (PixelColor c : s.table) {
    body.push_back(static_cast<std::uint8_t>(c >> 16));
    body.push_back(static_cast<std::uint8_t>(c >> 8));
    body.push_back(static_cast<std::uint8_t>(c));
    if (!core) body.push_back(0);
  }
  body.insert(body.end(), s.gap.begin(), s.gap.end());
  Bytes file = {'B', 'M'};
  PutU32(file, static_cast<std::uint32_t>(14 + body.size() + s.pixels.size()));
  PutU32(file, 0);
  // The offset counts the gap as well, because the gap is already part of the body. LayoutDetails
  // relies on this to show a file whose offset field and whose table end disagree.
  PutU32(file, static_cast<std::uint32_t>(14 + body.size()));
  file.insert(file.end(), body.begin(), body.end());
  file.insert(file.end(), s.pixels.begin(), s.pixels.end());
  return file;
}

// Despite the name the entries are coloured: entry 3 is red 3, green 9, blue 252. Up to 256
// entries they are pairwise distinct, since red is the index itself, and none is black, since blue
// reaches 0 only where red is 255. A black pixel in a test using this table was therefore not
// painted from it.
std::vector<PixelColor> GrayTable(int n) {
  std::vector<PixelColor> t;
  for (int k = 0; k < n; ++k) t.push_back(MakeColor(k, (k * 3) & 255, 255 - k));
  return t;
}

// The fields of a written file with the 40-byte information header.
struct InfoFile {
  std::uint32_t fileSize, offset, headerSize;
  std::int32_t width, height;
  std::uint16_t planes, bits;
  std::uint32_t compression, imageSize;
  std::int32_t xPelsPerMeter, yPelsPerMeter;
  std::uint32_t colorsUsed, colorsImportant;
  std::vector<std::uint32_t> masks;
  std::vector<PixelColor> table;

  // Reads at fixed places, 14 bytes of file header plus the field's position in a 40-byte header,
  // so it fits neither core headers nor longer ones. Masks are looked for only with compression 3
  // and push the table from byte 54 to 66. The number of table entries is taken from the file, so
  // the bytes must hold as many as the field says.
  static InfoFile Parse(const Bytes& b) {
    InfoFile f{};
    f.fileSize = U32At(b, 2);
    f.offset = U32At(b, 10);
    f.headerSize = U32At(b, 14);
    f.width = static_cast<std::int32_t>(U32At(b, 18));
    f.height = static_cast<std::int32_t>(U32At(b, 22));
    f.planes = U16At(b, 26);
    f.bits = U16At(b, 28);
    f.compression = U32At(b, 30);
    f.imageSize = U32At(b, 34);
    f.xPelsPerMeter = static_cast<std::int32_t>(U32At(b, 38));
    f.yPelsPerMeter = static_cast<std::int32_t>(U32At(b, 42));
    f.colorsUsed = U32At(b, 46);
    f.colorsImportant = U32At(b, 50);
    std::size_t at = 54;
    if (f.compression == 3) {
      for (int k = 0; k < 3; ++k, at += 4) f.masks.push_back(U32At(b, at));
    }
    for (std::uint32_t k = 0; k < f.colorsUsed; ++k, at += 4) f.table.push_back(MakeColor(b[at + 2], b[at + 1], b[at]));
    return f;
  }
};

// Everything a written file must give back: depth, stored bytes, colour
// table, masks, row order, resolution, header kind.
void ExpectSameLayout(const WorkingBitmap& a, const WorkingBitmap& b, const std::string& what) {
  // The sizes are asserted rather than expected, because the memcmp and the pixel loop below read
  // both pictures up to the size of the first one.
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  EXPECT_EQ(a.BitsPerPixel(), b.BitsPerPixel()) << what;
  EXPECT_EQ(a.Stride(), b.Stride()) << what;
  ASSERT_EQ(a.ImageSize(), b.ImageSize()) << what;
  // An empty picture may have no storage to point at, so the comparison of bytes is skipped when
  // the size is 0.
  EXPECT_TRUE(a.ImageSize() == 0 || std::memcmp(a.Bits(), b.Bits(), a.ImageSize()) == 0) << what;
  EXPECT_EQ(a.TopDown(), b.TopDown()) << what;
  EXPECT_EQ(a.CoreFormat(), b.CoreFormat()) << what;
  EXPECT_EQ(a.Masks().has_value(), b.Masks().has_value()) << what;
  // Masks that are all zero are not compared, because the writer replaces them with explicit ones:
  // 5-6-5 at 16 bits, 8-8-8 at 32. The picture read back then has different mask values although
  // its pixels look the same, which the loop below still checks.
  if (a.Masks() && b.Masks() && (a.Masks()->red | a.Masks()->green | a.Masks()->blue) != 0) {
    EXPECT_EQ(*a.Masks(), *b.Masks()) << what;
  }
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (a.GetPixel(x, y) != b.GetPixel(x, y)) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") differs";
        // Stops at the first pixel that differs; a wrong table or row order would otherwise report
        // thousands of failures for one cause.
        return;
      }
}

// --- the BMP suite -------------------------------------------------------------

// Files of the suite that this program refuses, with the rule that refuses them.
const std::map<std::string, std::string> kRefused = {
    {"q/pal1huffmsb.bmp", "bit-field masks need 16 or 32"},  // compression 3 is Huffman in OS/2 files
    {"q/pal2.bmp", "2 bits per pixel"},
    {"q/pal2color.bmp", "2 bits per pixel"},
    {"q/pal8os2v2-16.bmp", "header size 16"},
    {"q/pal8oversizepal.bmp", "300 colours used"},
    {"q/rgb24jpeg.bmp", "compression 4"},
    {"q/rgb24png.bmp", "compression 5"},
    {"q/rgb24rle24.bmp", "compression 4"},
    {"q/rgba32abf.bmp", "compression 6"},
    {"q/rgba64.bmp", "64 bits per pixel"},
    {"q/rgb24largepal.bmp", "300 colours used"},
    {"b/badbitcount.bmp", "30000 bits per pixel"},
    {"b/badpalettesize.bmp", "colours used are more than 256"},
    {"b/badplanes.bmp", "planes must be 1"},
    {"b/badwidth.bmp", "negative width"},
    {"b/reallybig.bmp", "larger than this program accepts"},
    {"b/rletopdown.bmp", "top row first"},
};

TEST(BmpSuite, GoodFilesShowTheSamePixelsAsAnIndependentDecoder) {
  const auto digests = ReadDigests();
  ASSERT_FALSE(digests.empty()) << "digests.txt missing";
  const auto files = SuiteFiles("g");
  // The exact count keeps the loop from passing without having tested anything, as it would if the
  // folder were missing and the list empty.
  ASSERT_EQ(files.size(), 27u);
  for (const auto& file : files) {
    WorkingBitmap b;
    // Both flags start out true, so the test fails if the loader merely leaves the caller's value
    // alone for a whole picture instead of clearing it.
    ReadGaps gaps{true, true};
    ASSERT_NO_THROW(b.LoadFromFile(SuitePath(file), &gaps)) << file;
    EXPECT_EQ(gaps, ReadGaps()) << file << " holds the whole picture";
    const auto it = digests.find(file);
    ASSERT_NE(it, digests.end()) << file;
    EXPECT_EQ(std::to_string(b.Width()) + "x" + std::to_string(b.Height()), it->second.size) << file;
    EXPECT_EQ(Digest(b), it->second.md5) << file;
  }
}

// Files of the suite whose pixel data stop short of the picture.
const std::set<std::string> kEndedEarly = {
    "b/shortfile.bmp",
    "q/pal8os2sp.bmp",  // a short core colour table: the full one that the core header implies eats into the rows
};

// Each file has one of two outcomes: it loads and is absent from kRefused, or it throws
// ImageFormatError and its message holds the text listed there. An exception of another type is
// not caught here and fails the test. Of the 61 files 17 are refused, which leaves 44 that load.
TEST(BmpSuite, QuestionableAndBadFilesLoadOrFailCleanly) {
  const auto digests = ReadDigests();
  auto files = SuiteFiles("q");
  const auto bad = SuiteFiles("b");
  files.insert(files.end(), bad.begin(), bad.end());
  ASSERT_EQ(files.size(), 61u);
  int compared = 0;
  for (const auto& file : files) {
    const QString path = SuitePath(file);
    const auto refused = kRefused.find(file);
    try {
      WorkingBitmap b;
      ReadGaps gaps;
      b.LoadFromFile(path, &gaps);
      EXPECT_EQ(refused, kRefused.end()) << file << " loaded but should be refused";
      // The second flag must be false for each file that loads: the suite's incomplete pictures
      // are blamed on the end of the file, not on damaged data.
      EXPECT_EQ(gaps, (ReadGaps{kEndedEarly.count(file) == 1, false})) << file;
      const auto it = digests.find(file);
      // Some files that load have no digest, and a missing entry is passed over quietly. The final
      // count of compared files makes up for it: a mistyped or lost line in digests.txt shows as a
      // number below 29.
      if (it != digests.end()) {
        EXPECT_EQ(Digest(b), it->second.md5) << file;
        ++compared;
      }
    } catch (const ImageFormatError& e) {
      ASSERT_NE(refused, kRefused.end()) << file << " refused: " << e.what();
      EXPECT_EQ(e.File(), path);
      EXPECT_NE(std::string(e.what()).find(refused->second), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(compared, 29);  // every file of digests.txt outside g/
}

// Where this program's rules differ from a general decoder, the rule itself.
TEST(BmpSuite, FilesWhereOurRulesDecide) {
  {  // shortfile: the missing bytes are 0, and a bottom-up file lacks its top rows
    WorkingBitmap b;
    b.LoadFromFile(SuitePath("b/shortfile.bmp"));
    ASSERT_EQ(b.Width(), 127);
    // The row bytes the file does hold fill the front of the picture's storage in file order, so
    // everything from this position on must be zero. The top row is stored last in a bottom-up
    // picture, which puts pixel (0, 0) among the filled-in zeros. As an index, zero shows table
    // entry 0, which need not be black.
    const std::size_t present = 273 - 62;
    EXPECT_TRUE(std::all_of(b.Bits() + present, b.Bits() + b.ImageSize(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_EQ(b.GetPixel(0, 0), b.ColorTable()[0]);
  }
  {  // pal8offs: the pixel-data offset is not used; pixels start after the table
    const Bytes file = ReadBytes(SuitePath("q/pal8offs.bmp"));
    WorkingBitmap b = Load(file);
    // The table has 252 entries of 4 bytes, so the rows start at byte 14 + 40 + 1008 = 1062.
    // Checking the first and the last row byte pins both the start and the length of what was
    // copied.
    const std::size_t afterTable = 14 + 40 + 4 * 252;
    EXPECT_EQ(b.Bits()[0], file[afterTable]);
    EXPECT_EQ(b.Bits()[b.ImageSize() - 1], file[afterTable + b.ImageSize() - 1]);
  }
  {  // pal8rletrns: pixels that the codes skip are black with the fourth byte 0
    WorkingBitmap b;
    b.LoadFromFile(SuitePath("q/pal8rletrns.bmp"));
    WorkingBitmap full;
    full.LoadFromFile(SuitePath("g/pal8rle.bmp"));
    int skipped = 0;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        // Run-length files are expanded to 32 bits, so each pixel takes 4 bytes whatever depth the
        // file declares.
        const std::uint8_t* p = b.ScanLine(y) + 4 * x;
        EXPECT_EQ(p[3], 0);
        // A pixel that is not black must match the same position of the file without skips. Black
        // ones count as skipped, and the lower bound after the loops proves that this branch was
        // really taken many times.
        if (p[0] == 0 && p[1] == 0 && p[2] == 0) ++skipped;
        else EXPECT_EQ(b.GetPixel(x, y), full.GetPixel(x, y)) << x << "," << y;
      }
    EXPECT_GT(skipped, 1000);
  }
  {  // runs past the edge of the picture are cut there
    for (const char* file : {"b/badrle.bmp", "b/badrlebis.bmp", "b/badrleter.bmp",
                             "b/badrle4.bmp", "b/badrle4bis.bmp", "b/badrle4ter.bmp"}) {
      WorkingBitmap b;
      ASSERT_NO_THROW(b.LoadFromFile(SuitePath(file))) << file;
      EXPECT_EQ(b.Width(), 127) << file;
    }
  }
}

// Loads each suite file, writes it, reads the result and compares the two pictures, then checks
// that writing again yields the same bytes. Files that do not load are passed over; the total at
// the end makes sure that their number is the expected one.
TEST(BmpSuite, EveryReadableFileSurvivesARoundTrip) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  int checked = 0;
  for (const char* folder : {"g", "q", "b"}) {
    for (const auto& file : SuiteFiles(folder)) {
      WorkingBitmap original;
      try {
        original.LoadFromFile(SuitePath(file));
      } catch (const ImageFileError&) {
        continue;
      }
      const QString out = dir.filePath(QStringLiteral("out.bmp"));
      // The copy is what gets saved, because saving can change the picture it is called on:
      // premultiplied pixels are converted in place. The original stays as it was read, for the
      // comparisons below.
      WorkingBitmap written = original;
      written.SaveToFile(out);
      WorkingBitmap back;
      back.LoadFromFile(out);
      ExpectSameLayout(written, back, file);
      EXPECT_EQ(back.ColorTable(), original.ColorTable()) << file;
      // DisplayFormat marks a picture expanded from run-length data. Such a picture is written
      // with resolution 0, and since the file on disk then holds plain 32-bit rows, the mark is
      // gone after reading it back.
      const bool rle = original.DisplayFormat();
      EXPECT_EQ(back.XPelsPerMeter(), rle ? 0 : original.XPelsPerMeter()) << file;
      EXPECT_EQ(back.DisplayFormat(), false) << file;

      // Header fields agree with what was written, and the same picture
      // always gives the same bytes.
      const Bytes bytes = ReadBytes(out);
      EXPECT_EQ(U32At(bytes, 2), bytes.size()) << file;
      // The rows are the last thing in the file, so the offset field must equal the file size less
      // the row bytes. This holds for each header kind, with or without masks and table.
      EXPECT_EQ(U32At(bytes, 10), bytes.size() - original.ImageSize()) << file;
      EXPECT_EQ(SaveBmpToMemory(written), bytes) << file;
      EXPECT_EQ(SaveBmpToMemory(back), bytes) << file;
      ++checked;
    }
  }
  // The good folder loads whole. From the other two, 11 of the 41 files in q and 6 of the 20 in b
  // are listed in kRefused, which leaves 30 and 14.
  EXPECT_EQ(checked, 27 + 30 + 14);
}

// --- byte figures of written files -----------------------------------------------

struct FigureCase {
  const char* name;
  FileLayout source;
  // expected fields of the written file
  std::uint32_t offset;
  std::uint32_t fileSize;
  std::uint16_t bits;
  std::int32_t height;
  std::uint32_t compression;
  std::uint32_t imageSize;
  std::uint32_t colorsUsed;
  std::vector<std::uint32_t> masks;
  // One figure for both axes: the loop compares it with the horizontal and the vertical field.
  std::int32_t resolution;
};

// Byte k is 37k + 11 modulo 256, so four bytes are 11, 48, 85, 122. As 37 is odd, no value repeats
// within 256 bytes, and rows that were swapped, shifted or stripped of their padding cannot
// compare equal by chance.
Bytes Ramp(std::size_t n) {
  Bytes b(n);
  for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>(k * 37 + 11);
  return b;
}

TEST(BmpWriter, HeaderFiguresFollowTheLayoutRead) {
  const std::vector<PixelColor> table16 = GrayTable(16);
  // The expected offset is 14 + 40, plus 12 with masks, plus 4 per table entry; the file size adds
  // rows padded to 4 bytes. First case: 54 + 256 × 4 = 1078, and two rows of 3 bytes padded to 4
  // give 1086. With masks and 4 entries: 54 + 12 + 16 = 82. The RLE8 case grows to 2 × 2 pixels of
  // 4 bytes, hence 16 bytes of rows.
  const FigureCase cases[] = {
      {"8-bit, 256-entry table", {.width = 3, .height = 2, .bits = 8, .table = GrayTable(256), .pixels = Ramp(8)},
       1078, 1086, 8, 2, 0, 8, 256, {}, 0},
      {"24-bit 3x2 bottom-up", {.width = 3, .height = 2, .pixels = Ramp(24)}, 54, 78, 24, 2, 0, 24, 0, {}, 0},
      {"top-down stays top-down", {.width = 3, .height = -2, .pixels = Ramp(24)}, 54, 78, 24, -2, 0, 24, 0, {}, 0},
      {"16-bit 5-6-5 masks",
       {.width = 2, .height = 2, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F}, .pixels = Ramp(8)},
       66, 74, 16, 2, 3, 8, 0, {0xF800, 0x07E0, 0x001F}, 0},
      {"16-bit without masks", {.width = 2, .height = 2, .bits = 16, .pixels = Ramp(8)}, 54, 62, 16, 2, 0, 8, 0, {}, 0},
      {"124-byte header with masks becomes 40 + masks",
       {.headerSize = 124, .width = 2, .height = 1, .bits = 32, .compression = 3,
        .masks = {0x0000FF00, 0x00FF0000, 0xFF000000}, .pixels = Ramp(8)},
       66, 74, 32, 1, 3, 8, 0, {0x0000FF00, 0x00FF0000, 0xFF000000}, 0},
      {"108-byte header without masks",
       {.headerSize = 108, .width = 2, .height = 1, .bits = 32, .pixels = Ramp(8)}, 54, 62, 32, 1, 0, 8, 0, {}, 0},
      {"masks and a table after a 40-byte header",
       {.width = 2, .height = 1, .bits = 16, .compression = 3, .colorsUsed = 4,
        .masks = {0x7C00, 0x03E0, 0x001F}, .table = GrayTable(4), .pixels = Ramp(4)},
       82, 86, 16, 1, 3, 4, 4, {0x7C00, 0x03E0, 0x001F}, 0},
      {"zero 16-bit masks are written as 5-6-5",
       {.width = 2, .height = 1, .bits = 16, .compression = 3, .masks = {0, 0, 0}, .pixels = Ramp(4)},
       66, 70, 16, 1, 3, 4, 0, {0xF800, 0x07E0, 0x001F}, 0},
      {"zero 32-bit masks are written as 8-8-8",
       {.width = 1, .height = 1, .bits = 32, .compression = 3, .masks = {0, 0, 0}, .pixels = Ramp(4)},
       66, 70, 32, 1, 3, 4, 0, {0x00FF0000, 0x0000FF00, 0x000000FF}, 0},
      {"resolution 2835 kept",
       {.width = 1, .height = 1, .xPelsPerMeter = 2835, .yPelsPerMeter = 2835, .pixels = Ramp(4)},
       54, 58, 24, 1, 0, 4, 0, {}, 2835},
      {"24-bit with a 16-entry table", {.width = 1, .height = 1, .colorsUsed = 16, .table = table16, .pixels = Ramp(4)},
       118, 122, 24, 1, 0, 4, 16, {}, 0},
      {"RLE8 becomes plain 32-bit, resolution 0, table kept",
       {.width = 2, .height = 2, .bits = 8, .compression = 1, .imageSize = 6, .xPelsPerMeter = 2835,
        .yPelsPerMeter = 2835, .colorsUsed = 3, .table = GrayTable(3), .pixels = {2, 1, 0, 0, 0, 1}},
       14 + 40 + 12, 14 + 40 + 12 + 16, 32, 2, 0, 16, 3, {}, 0},
      {"image-size field of an uncompressed file is not used",
       {.width = 1, .height = 1, .imageSize = 999, .pixels = Ramp(4)}, 54, 58, 24, 1, 0, 4, 0, {}, 0},
  };
  for (const auto& k : cases) {
    const Bytes source = MakeBmp(k.source);
    WorkingBitmap picture = Load(source);
    const Bytes written = SaveBmpToMemory(picture);
    const InfoFile f = InfoFile::Parse(written);
    EXPECT_EQ(written[0], 'B') << k.name;
    EXPECT_EQ(written[1], 'M') << k.name;
    EXPECT_EQ(f.headerSize, 40u) << k.name;
    EXPECT_EQ(f.offset, k.offset) << k.name;
    EXPECT_EQ(f.fileSize, k.fileSize) << k.name;
    EXPECT_EQ(written.size(), k.fileSize) << k.name;
    EXPECT_EQ(f.width, std::abs(k.source.width)) << k.name;
    EXPECT_EQ(f.height, k.height) << k.name;
    EXPECT_EQ(f.planes, 1) << k.name;
    EXPECT_EQ(f.bits, k.bits) << k.name;
    EXPECT_EQ(f.compression, k.compression) << k.name;
    EXPECT_EQ(f.imageSize, k.imageSize) << k.name;
    EXPECT_EQ(f.xPelsPerMeter, k.resolution) << k.name;
    EXPECT_EQ(f.yPelsPerMeter, k.resolution) << k.name;
    EXPECT_EQ(f.colorsUsed, k.colorsUsed) << k.name;
    EXPECT_EQ(f.colorsImportant, 0u) << k.name;
    EXPECT_EQ(f.masks, k.masks) << k.name;
    // Compares the first colorsUsed entries of the source table, so a case must not expect more
    // colours than its source table holds. A case that expects 0 requires the written file to have
    // no table.
    EXPECT_EQ(f.table, std::vector<PixelColor>(k.source.table.begin(), k.source.table.begin() + k.colorsUsed))
        << k.name;
    if (k.source.compression != 1) {
      // The stored rows go out exactly as they came in.
      const Bytes rows(written.begin() + k.offset, written.end());
      // MakeBmp puts the pixels last, so the final imageSize bytes of the source are its rows.
      // Padding is included: a 24-bit row of 3 pixels has 9 bytes of colour and 3 of padding, and
      // those 3 must survive too. Run-length sources are left out because their rows are written
      // expanded.
      EXPECT_EQ(rows, Bytes(source.end() - static_cast<std::ptrdiff_t>(k.imageSize), source.end())) << k.name;
    }
  }
}

// Stricter than the round-trip test, which compares pictures: here the headers must match as well.
// It suits just those files whose header is of the kind the writer makes itself, with no bytes
// between the table and the rows or after them.
TEST(BmpWriter, CanonicalFilesComeBackByteForByte) {
  for (const char* file : {"g/pal1.bmp", "g/pal4.bmp", "g/pal8.bmp", "g/pal8topdown.bmp", "g/rgb16.bmp",
                           "g/rgb16-565pal.bmp", "g/rgb24.bmp", "g/rgb24pal.bmp", "g/rgb32bf.bmp", "g/pal8os2.bmp"}) {
    const Bytes original = ReadBytes(SuitePath(file));
    WorkingBitmap b = Load(original);
    EXPECT_EQ(SaveBmpToMemory(b), original) << file;
  }
}

TEST(BmpWriter, CoreHeaderComesBackAsCoreHeader) {
  const FileLayout core8{.headerSize = 12, .width = 3, .height = 2, .bits = 8, .table = GrayTable(256), .pixels = Ramp(8)};
  WorkingBitmap b = Load(MakeBmp(core8));
  EXPECT_TRUE(b.CoreFormat());
  Bytes w = SaveBmpToMemory(b);
  // The core header has 12 bytes and its table entries 3, so the rows begin at 14 + 12 + 3 × 256 =
  // 794. Two rows of 3 indices padded to 4 bytes add the 8 on the next line.
  EXPECT_EQ(U32At(w, 10), 794u);
  EXPECT_EQ(U32At(w, 2), 794u + 8);
  EXPECT_EQ(U32At(w, 14), 12u);
  EXPECT_EQ(U16At(w, 18), 3);
  EXPECT_EQ(U16At(w, 20), 2);
  EXPECT_EQ(U16At(w, 22), 1);
  EXPECT_EQ(U16At(w, 24), 8);
  EXPECT_EQ(w, MakeBmp(core8));

  // A short table is filled up to 2^bits entries with black.
  WorkingBitmap small;
  small.Create(2, 1, 4);
  small.SetColorTable({MakeColor(1, 2, 3)});
  small.SetCoreFormat(true);
  w = SaveBmpToMemory(small);
  // Four bits imply 16 entries of 3 bytes, 48 in all, and a core header has no field to announce
  // fewer. The one given entry lies at bytes 26 to 28, blue first, and the 15 black ones fill
  // bytes 29 to 73.
  EXPECT_EQ(U32At(w, 10), 14u + 12 + 48);
  EXPECT_EQ(w[26], 3);
  EXPECT_EQ(w[28], 1);
  EXPECT_TRUE(std::all_of(w.begin() + 29, w.begin() + 74, [](std::uint8_t v) { return v == 0; }));

  // 24 bits: no table at all; too wide for 16-bit fields: the information header.
  WorkingBitmap wide;
  // A 16-bit width field ends at 65535, so 70000 cannot be stored in a core header. The writer
  // gives up the header kind rather than the width, even though the picture asks for the core
  // format.
  wide.Create(70000, 1, 24);
  wide.SetCoreFormat(true);
  w = SaveBmpToMemory(wide);
  EXPECT_EQ(U32At(w, 14), 40u);
  EXPECT_EQ(Load(w).Width(), 70000);
  const FileLayout core24{.headerSize = 12, .width = 1, .height = 1, .pixels = Ramp(4)};
  WorkingBitmap c24 = Load(MakeBmp(core24));
  EXPECT_EQ(U32At(SaveBmpToMemory(c24), 10), 26u);
}

TEST(BmpWriter, PicturesFromElsewhereAndEmptyPictures) {
  // As a JPEG or PNG reader leaves it: 24 bits, no table, resolution 0, bottom-up.
  WorkingBitmap photo = test::Uniform24(3, 2, MakeColor(200, 100, 50));
  Bytes w = SaveBmpToMemory(photo);
  const InfoFile f = InfoFile::Parse(w);
  EXPECT_EQ(f.offset, 54u);
  EXPECT_EQ(f.fileSize, 78u);
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.xPelsPerMeter, 0);
  EXPECT_EQ(Load(w).GetPixel(2, 1), MakeColor(200, 100, 50));

  // An indexed picture without a table shows black; colours used 0 would
  // make a reader take the rows for the table, so a full black table goes out.
  WorkingBitmap untabled;
  untabled.Create(2, 1, 4);
  // The byte holds two 4-bit indices, 5 and 10. Reading it back unchanged shows that the rows were
  // found behind the 64-byte table and not taken for part of it.
  untabled.Bits()[0] = 0x5A;
  w = SaveBmpToMemory(untabled);
  EXPECT_EQ(InfoFile::Parse(w).colorsUsed, 16u);
  EXPECT_EQ(InfoFile::Parse(w).offset, 14u + 40 + 64);
  const WorkingBitmap reread = Load(w);
  EXPECT_EQ(reread.Bits()[0], 0x5A);
  EXPECT_EQ(reread.GetPixel(1, 0), 0u);

  // An empty picture still becomes a file with both headers, 14 + 40 bytes, and the reader turns
  // its zero width and height back into an empty picture.
  WorkingBitmap empty;
  w = SaveBmpToMemory(empty);
  EXPECT_EQ(w.size(), 54u);
  const WorkingBitmap back = Load(w);
  EXPECT_EQ(back.Width(), 0);
  EXPECT_EQ(back.Height(), 0);
}

TEST(BmpWriter, RefusesPicturesBeyondFourGigabytesBeforeTouchingThem) {
  WorkingBitmap huge;
  huge.Create(32768, 32768, 32);  // 4 GiB of rows: the 32-bit size fields cannot hold them
  // The flag serves as a witness. Saving converts premultiplied pixels and clears it, so finding
  // it still set at the end shows that the size was checked before the conversion began. In the
  // same way, the absent file shows that the check came before anything was created.
  huge.SetPremultipliedAlpha(true);
  EXPECT_THROW((void)SaveBmpToMemory(huge, QStringLiteral("x.bmp")), ImageFormatError);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("x.bmp"));
  EXPECT_THROW(huge.SaveToFile(path), ImageFormatError);
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(huge.PremultipliedAlpha());
}

TEST(BmpWriter, FitsInBmpFileAtTheFourGigabyteBound) {
  // The smallest file is 14 + 12 bytes of headers before the rows, and every
  // size field has 32 bits.
  struct Case { std::uint64_t width, height; int bits; bool fits; };
  // With 26 bytes of headers, the file must stay below 2^32 bytes. For height 2^30 - 7 the rows
  // take 2^32 - 28 bytes and the file 2^32 - 2, which fits; one row more makes it 2^32 + 2. The
  // width of 2^40 checks that the product is not computed in a type where it wraps round to
  // something small.
  const Case cases[] = {
      {32768, 32768, 32, false},             // 2^32 bytes of rows
      {1, (1u << 30) - 7, 32, true},         // 2^32 - 28 bytes of rows
      {1, (1u << 30) - 6, 32, false},        // 2^32 - 24
      {32768, 32768, 24, true},              // 3 GiB
      {65536, 65536, 1, true},               // 512 MiB
      {std::uint64_t{1} << 40, 1, 32, false},  // beyond any stride
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + " x " + std::to_string(k.height) + " x " + std::to_string(k.bits));
    EXPECT_EQ(FitsInBmpFile(k.width, k.height, k.bits), k.fits);
    if (k.fits) {
      EXPECT_NO_THROW(CheckFitsInBmpFile(k.width, k.height, k.bits, QStringLiteral("out.bmp")));
    } else {
      try {
        CheckFitsInBmpFile(k.width, k.height, k.bits, QStringLiteral("out.bmp"));
        // Reached only if the check did not throw; without this line a check that accepts
        // everything would pass the refusing cases.
        ADD_FAILURE() << "fits";
      } catch (const ImageFormatError& e) {
        EXPECT_EQ(e.File(), QStringLiteral("out.bmp"));
        EXPECT_TRUE(e.Problem().contains(QStringLiteral("too large for a BMP file"))) << e.what();
      }
    }
  }
}

// --- reading rules -------------------------------------------------------------

// Headers whose uncompressed rows would end beyond 4 GiB describe a file that
// cannot exist; they are refused before anything is allocated for them (a
// header of a few bytes used to cost 4 GiB first). Run-length files keep their
// rows compressed, so only their expanded picture counts, as 32 bits, and
// that is the destination's business. The headers give the shape of every
// other file without touching its rows.
TEST(BmpReader, RowsThatNoBmpFileCanHoldAreRefusedAtTheHeader) {
  struct Case {
    const char* name;
    FileLayout layout;
    bool refused;
    // The depth of the picture made from the file, not of the file itself: 8-bit run-length data
    // become 32. Refused cases leave it at 0, where it is not looked at.
    int pictureBits;
  };
  // With 54 bytes of headers, height 2^30 - 14 puts the end of the rows at 54 + 4 × (2^30 - 14) =
  // 2^32 - 2, and one row more puts it at 2^32 + 2. The square cases have exactly 2^30 pixels, a
  // count the reader accepts, as the 24-bit one shows, so the refusals come from the byte size and
  // not from the pixel limit.
  const Case cases[] = {
      {"32 bits, 32768 x 32768", {.width = 32768, .height = 32768, .bits = 32}, true, 0},
      {"32 bits, rows end 1 byte before 4 GiB", {.width = 1, .height = (1 << 30) - 14, .bits = 32}, false, 32},
      {"32 bits, rows end 2 bytes beyond 4 GiB", {.width = 1, .height = (1 << 30) - 13, .bits = 32}, true, 0},
      {"top-down rows count the same", {.width = 32768, .height = -32768, .bits = 32}, true, 0},
      {"24 bits, 32768 x 32768 (3 GiB)", {.width = 32768, .height = 32768, .bits = 24}, false, 24},
      {"RLE8, 32768 x 32768", {.width = 32768, .height = 32768, .bits = 8, .compression = 1, .table = GrayTable(256),
                               .pixels = {0, 1}}, false, 32},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("header.bmp"));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes file = MakeBmp(k.layout);
    WriteBytes(path, file);
    if (k.refused) {
      // Memory, disk and row source are three entries to the same headers, and each must refuse
      // with the same problem and name the same file. One opened by its path must not get further
      // than the others.
      for (int way = 0; way < 3; ++way) {
        try {
          WorkingBitmap b;
          if (way == 0) b = Load(file, path);
          if (way == 1) b.LoadFromFile(path);
          if (way == 2) (void)BmpRowSource(path);
          ADD_FAILURE() << "accepted, way " << way;
        } catch (const ImageFormatError& e) {
          EXPECT_EQ(e.File(), path);
          EXPECT_TRUE(e.Problem().contains(QStringLiteral("too large for a BMP file"))) << e.what();
        }
      }
    } else {
      // The headers alone, as the row source reads them before its rows
      // (which these files lack).
      const BmpHead head = ReadBmpHead(*OpenFileBytes(path), std::numeric_limits<std::uint64_t>::max());
      EXPECT_EQ(head.layout.width, static_cast<std::uint64_t>(k.layout.width));
      EXPECT_EQ(head.layout.height, static_cast<std::uint64_t>(std::abs(k.layout.height)));
      EXPECT_EQ(head.layout.PictureBits(), k.pictureBits);
    }
  }

  // An empty file is an empty picture; headers beyond the first read are
  // read too.
  WriteBytes(path, {});
  EXPECT_EQ(BmpRowSource(path).Format().Width(), 0);
  EXPECT_EQ(BmpRowSource(path).Format().Height, 0);
  // The pixels follow a header of 70000 bytes, and the row source must still report the right
  // shape after going past it.
  Bytes longHeader = MakeBmp({.headerSize = 70000, .width = 2, .height = 2, .pixels = Bytes(16, 7)});
  WriteBytes(path, longHeader);
  EXPECT_EQ(BmpRowSource(path).Format().Width(), 2);
  EXPECT_EQ(BmpRowSource(path).Format().Height, 2);
  EXPECT_THROW((void)BmpRowSource(dir.filePath(QStringLiteral("missing.bmp"))), ImageIoError);
}

// What the reader filled in: data cut off by the end of the file, or stopped
// short by the image size field or by run-length codes that end without
// reaching the top. Padding missing after the last row loses no pixel.
TEST(BmpReader, GapsSayWhatWasFilledIn) {
  const std::vector<PixelColor> table = GrayTable(16);
  // Arguments are width, height, the image size field and the codes. The size field is separate
  // from the number of code bytes because the two flags are told apart by it.
  auto rle = [&](int w, int h, std::uint32_t imageSize, Bytes codes) {
    return FileLayout{.width = w, .height = h, .bits = 8, .compression = 1, .imageSize = imageSize, .colorsUsed = 16,
                    .table = table, .pixels = std::move(codes)};
  };
  struct Case {
    const char* name;
    FileLayout layout;
    ReadGaps gaps;
  };
  // At 24 bits a row of 2 pixels has 6 bytes of colour and 2 of padding, 16 bytes for two rows.
  // With 14 bytes just padding is lost; with 13 a colour byte is gone and EndedEarly is set. The
  // run {4, 1} appears twice: with a size field of 2 the data are complete but stop short, which
  // is DamagedData, while with 0 the end of the file is what stopped them, which is EndedEarly.
  const Case cases[] = {
      {"whole rows", {.width = 2, .height = 2, .pixels = Bytes(16, 9)}, {}},
      {"the top row missing", {.width = 2, .height = 2, .pixels = Bytes(8, 9)}, {true, false}},
      {"only the last padding missing", {.width = 2, .height = 2, .pixels = Bytes(14, 9)}, {}},
      {"one pixel byte missing", {.width = 2, .height = 2, .pixels = Bytes(13, 9)}, {true, false}},
      {"image size field short of the rows", {.width = 1, .height = 2, .bits = 32, .compression = 3, .imageSize = 4,
                                              .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = Bytes(8, 9)}, {false, true}},
      {"image size field whole, file short", {.width = 1, .height = 2, .bits = 32, .compression = 3, .imageSize = 8,
                                              .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = Bytes(4, 9)}, {true, false}},
      {"run-length, end of bitmap early", rle(4, 2, 4, {2, 1, 0, 1}), {}},
      {"run-length, the top line filled without an end code", rle(4, 2, 6, {4, 1, 0, 0, 4, 2}), {}},
      {"run-length, the last end of line leaves the top", rle(2, 1, 4, {2, 1, 0, 0}), {}},
      {"run-length codes stop, as the size field says", rle(4, 2, 2, {4, 1}), {false, true}},
      {"run-length file cut short", rle(4, 2, 0, {4, 1}), {true, false}},
      {"run-length code cut in half", rle(4, 1, 0, {3}), {true, false}},
  };
  for (const auto& k : cases) {
    // Each flag starts as the opposite of what is expected, so the reader has to write both of
    // them in each case, whether the answer is true or false.
    ReadGaps gaps{!k.gaps.EndedEarly, !k.gaps.DamagedData};
    ASSERT_NO_THROW((void)LoadBmpFromMemory(MakeBmp(k.layout), QStringLiteral("gaps.bmp"), &gaps)) << k.name;
    EXPECT_EQ(gaps.EndedEarly, k.gaps.EndedEarly) << k.name;
    EXPECT_EQ(gaps.DamagedData, k.gaps.DamagedData) << k.name;
  }
}

TEST(BmpReader, LayoutDetails) {
  {  // a gap after the colour table is not skipped
    // The offset field points behind the gap, yet the pixel is read from the gap's first three
    // bytes, blue 1, green 2, red 3. A reader that followed the field would show 10, 20, 30
    // instead.
    const FileLayout s{.width = 1, .height = 1, .gap = {1, 2, 3, 4}, .pixels = {10, 20, 30, 0}};
    EXPECT_EQ(Load(MakeBmp(s)).GetPixel(0, 0), MakeColor(3, 2, 1));
  }
  {  // short pixel data: bytes missing at the end are 0, which bottom-up are the top rows
    const FileLayout s{.width = 1, .height = 3, .pixels = {10, 20, 30, 0}};
    const WorkingBitmap b = Load(MakeBmp(s));
    EXPECT_EQ(b.GetPixel(0, 2), MakeColor(30, 20, 10));
    EXPECT_EQ(b.GetPixel(0, 1), 0u);
    EXPECT_EQ(b.GetPixel(0, 0), 0u);
  }
  {  // an image-size field smaller than the rows, with masks, counts; larger is cut to the rows
    // The file holds both rows, but the size field admits 4 bytes, which is the first stored row
    // and so the bottom one. The top row stays zero although its bytes are there.
    const FileLayout s{.width = 1, .height = 2, .bits = 32, .compression = 3, .imageSize = 4,
                     .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = {1, 2, 3, 0, 4, 5, 6, 0}};
    const WorkingBitmap b = Load(MakeBmp(s));
    EXPECT_EQ(b.GetPixel(0, 1), MakeColor(3, 2, 1));
    EXPECT_EQ(b.GetPixel(0, 0), 0u);
    const FileLayout big{.width = 1, .height = 1, .bits = 32, .compression = 3, .imageSize = 0xFFFFFFF0,
                       .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = {1, 2, 3, 0}};
    EXPECT_EQ(Load(MakeBmp(big)).GetPixel(0, 0), MakeColor(3, 2, 1));
  }
  {  // masks of a 108-byte header apply only with compression 3
    // The pixel 0x001F is full blue under 5-5-5 and 5-6-5 alike, so its colour alone would not
    // tell whether the masks were applied. The check that the picture has no masks decides it.
    const FileLayout s{.headerSize = 108, .width = 1, .height = 1, .bits = 16, .masks = {0xF800, 0x07E0, 0x001F},
                     .pixels = {0x1F, 0x00, 0, 0}};
    const WorkingBitmap b = Load(MakeBmp(s));
    EXPECT_FALSE(b.Masks().has_value());
    EXPECT_EQ(b.GetPixel(0, 0), MakeColor(0, 0, 255));
  }
  {  // the fourth byte of a 32-bit file is never alpha, whatever it holds
    const FileLayout s{.width = 1, .height = 1, .bits = 32, .pixels = {10, 20, 30, 77}};
    const WorkingBitmap b = Load(MakeBmp(s));
    EXPECT_FALSE(b.PremultipliedAlpha());
    EXPECT_EQ(b.GetPixel(0, 0), MakeColor(30, 20, 10));
    EXPECT_EQ(b.Bits()[3], 77);
  }
  {  // colours used counts for every depth; 0 means the full table up to 8 bits
    // The pixel byte 1 follows directly after two entries. If the count were ignored, the reader
    // would expect 256 entries and run out of file inside the table.
    const FileLayout s{.width = 1, .height = 1, .bits = 8, .colorsUsed = 2, .table = GrayTable(2), .pixels = {1, 0, 0, 0}};
    EXPECT_EQ(Load(MakeBmp(s)).ColorTable().size(), 2u);
    const FileLayout noTable{.width = 1, .height = 1, .bits = 32, .pixels = Ramp(4)};
    EXPECT_TRUE(Load(MakeBmp(noTable)).ColorTable().empty());
  }
}

TEST(BmpReader, EmptyPictures) {
  // One zero dimension is enough to make the picture empty, and then both are reported as 0. The
  // height INT_MIN has no positive counterpart in 32 bits, so it must not simply be negated; with
  // a nonzero width the same height is refused as too large.
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"empty file", {}},
      {"width 0", MakeBmp({.width = 0, .height = 5})},
      {"height 0", MakeBmp({.width = 5, .height = 0})},
      {"width 0, height INT_MIN", MakeBmp({.width = 0, .height = INT_MIN})},
      {"run-length, height 0", MakeBmp({.width = 4, .height = 0, .bits = 8, .compression = 1, .table = GrayTable(256)})},
  };
  for (const auto& k : cases) {
    WorkingBitmap b;
    ASSERT_NO_THROW(b = Load(k.file)) << k.name;
    EXPECT_EQ(b.Width(), 0) << k.name;
    EXPECT_EQ(b.Height(), 0) << k.name;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("empty.bmp"));
  WriteBytes(path, {});
  // Starts from a picture with content, so that the test shows the load replacing it and not just
  // leaving an empty one empty.
  WorkingBitmap b = test::Uniform24(2, 2, 0x123456);
  b.LoadFromFile(path);
  EXPECT_EQ(b.Width(), 0);
}

// Run-length expansion. Pixels are listed top row first as colour-table
// indices; -1 marks a pixel the codes never reach (black, fourth byte 0).
struct RleCase {
  const char* name;
  bool rle4;
  int width, height;
  Bytes data;
  std::vector<int> expected;
};

TEST(BmpReader, RunLengthExpansion) {
  // Codes start at the bottom line, while the expected list starts at the top. In the delta case
  // {1, 1} paints index 1 at column 0, leaving column 1 next; {0, 2, 2, 1} moves 2 right and 1 up,
  // so {1, 2} lands at column 3 of the top line. In the first RLE4 case the run {4, 0x12} gives 1,
  // 2, 1, 2, and the absolute block of 3 takes the nibbles 3, 4, 5 from two bytes.
  const RleCase cases[] = {
      {"runs and end of line", false, 4, 2, {2, 1, 2, 2, 0, 0, 4, 3, 0, 1}, {3, 3, 3, 3, 1, 1, 2, 2}},
      {"absolute block padded to 16 bits", false, 4, 2, {0, 3, 5, 6, 7, 0, 0, 0, 1, 4, 0, 1},
       {4, -1, -1, -1, 5, 6, 7, -1}},
      {"delta skips pixels", false, 4, 2, {1, 1, 0, 2, 2, 1, 1, 2, 0, 1}, {-1, -1, -1, 2, 1, -1, -1, -1}},
      {"run past the right edge is cut", false, 4, 2, {6, 1, 1, 2, 0, 0, 1, 3, 0, 1}, {3, -1, -1, -1, 1, 1, 1, 1}},
      {"absolute block past the right edge is cut but consumed", false, 2, 1, {0, 3, 5, 6, 7, 0, 1, 8},
       {5, 6}},
      {"delta past the top ends the data", false, 4, 2, {1, 1, 0, 2, 0, 5, 1, 2}, {-1, -1, -1, -1, 1, -1, -1, -1}},
      {"end of line past the top ends the data", false, 2, 1, {1, 1, 0, 0, 2, 2}, {1, -1}},
      {"data that just stop", false, 4, 1, {1, 1}, {1, -1, -1, -1}},
      {"absolute block cut off reads zeros", false, 4, 1, {0, 4, 5, 6}, {5, 6, 0, 0}},
      {"run cut off before its colour", false, 4, 1, {3}, {0, 0, 0, -1}},
      {"index beyond the table is black", false, 2, 1, {1, 200, 0, 1}, {200, -1}},
      {"RLE4 runs alternate nibbles, absolute nibbles", true, 4, 2, {4, 0x12, 0, 0, 0, 3, 0x34, 0x50, 0, 1},
       {3, 4, 5, -1, 1, 2, 1, 2}},
      {"RLE4 odd run", true, 4, 1, {3, 0xAB, 0, 1}, {10, 11, 10, -1}},
  };
  const std::vector<PixelColor> table = GrayTable(16);
  for (const auto& k : cases) {
    // The depth and the compression code must agree, 4 bits with 2 and 8 bits with 1, or the
    // reader refuses the file before expanding anything.
    const FileLayout s{.width = k.width, .height = k.height, .bits = static_cast<std::uint16_t>(k.rle4 ? 4 : 8),
                     .compression = k.rle4 ? 2u : 1u, .imageSize = static_cast<std::uint32_t>(k.data.size()),
                     .colorsUsed = 16, .table = table, .pixels = k.data};
    WorkingBitmap b;
    ASSERT_NO_THROW(b = Load(MakeBmp(s))) << k.name;
    ASSERT_EQ(b.BitsPerPixel(), 32) << k.name;
    EXPECT_TRUE(b.DisplayFormat()) << k.name;
    EXPECT_FALSE(b.Masks().has_value()) << k.name;
    EXPECT_EQ(b.ColorTable(), table) << k.name;
    for (int y = 0; y < k.height; ++y)
      for (int x = 0; x < k.width; ++x) {
        const int index = k.expected[static_cast<std::size_t>(y * k.width + x)];
        // Both -1 and an index outside the 16 entries call for black. No entry of GrayTable(16) is
        // black, so a pixel painted by mistake, or left out by mistake, cannot look right.
        const PixelColor want = index >= 0 && index < 16 ? table[static_cast<std::size_t>(index)] : 0;
        EXPECT_EQ(b.GetPixel(x, y), want) << k.name << " at (" << x << ", " << y << ")";
        EXPECT_EQ(b.ScanLine(y)[4 * x + 3], 0) << k.name;
      }
  }
}

// --- damaged files ---------------------------------------------------------------

struct Patch {
  // Overwrites the given number of bytes from this position with the value, lowest byte first. The
  // places used below follow from the headers: 14 is the header size, 18 the width, 22 the height,
  // 26 the planes, 28 the bits, 30 the compression and 46 the colours used.
  std::size_t at;
  std::uint32_t value;
  int bytes;
};

struct Corruption {
  const char* name;
  const char* file;
  std::vector<Patch> patches;
  std::size_t keep;  // bytes kept from the start; 0 keeps all
  const char* error;
};

TEST(BmpReader, DamagedFilesAreRefusedAndLeaveThePictureAlone) {
  // The kept lengths fall just inside the part each case names. Masks lie at bytes 54 to 65, so 60
  // cuts the second one; a core table of 256 entries ends at 794, and 14 + 12 + 700 stops before
  // that. Patches come from a file that otherwise loads, so the changed field is what gets
  // refused.
  const Corruption cases[] = {
      {"wrong signature", "g/rgb24.bmp", {{0, 'B' | 'X' << 8, 2}}, 0, "no \"BM\" signature"},
      {"one byte", "g/rgb24.bmp", {}, 1, "ends inside the BMP headers"},
      {"ends inside the file header", "g/rgb24.bmp", {}, 10, "ends inside the BMP headers"},
      {"ends inside the information header", "g/rgb24.bmp", {}, 40, "ends inside the BMP headers"},
      {"ends inside the core header", "g/pal8os2.bmp", {}, 20, "ends inside the BMP headers"},
      {"header size beyond the file", "g/rgb24.bmp", {{14, 0xFFFFFFF0, 4}}, 0, "ends inside the BMP headers"},
      {"ends inside the masks", "g/rgb16-565.bmp", {}, 60, "ends inside the bit-field masks"},
      {"ends inside the colour table", "g/pal8.bmp", {}, 14 + 40 + 100, "ends inside the colour table"},
      {"ends inside the core colour table", "g/pal8os2.bmp", {}, 14 + 12 + 700, "ends inside the colour table"},
      {"two planes", "g/rgb24.bmp", {{26, 2, 2}}, 0, "planes must be 1, not 2"},
      {"compression 7", "g/rgb24.bmp", {{30, 7, 4}}, 0, "compression 7"},
      {"2 bits per pixel", "g/pal4.bmp", {{28, 2, 2}}, 0, "2 bits per pixel"},
      {"masks at 8 bits", "g/pal8.bmp", {{30, 3, 4}}, 0, "bit-field masks need 16 or 32"},
      {"masks at 24 bits", "g/rgb24.bmp", {{30, 3, 4}}, 0, "bit-field masks need 16 or 32"},
      {"RLE8 at 24 bits", "g/rgb24.bmp", {{30, 1, 4}}, 0, "RLE8 data cannot be expanded"},
      {"RLE4 at 8 bits", "g/pal8.bmp", {{30, 2, 4}}, 0, "RLE4 data cannot be expanded"},
      {"run-length top-down", "g/pal8rle.bmp", {{22, static_cast<std::uint32_t>(-64), 4}}, 0, "top row first"},
      {"header size 20", "g/rgb24.bmp", {{14, 20, 4}}, 0, "header size 20"},
      {"masks do not fit a 44-byte header", "g/rgb32bf.bmp", {{14, 44, 4}}, 0, "cannot hold the bit-field masks"},
      {"257 colours used", "g/pal8.bmp", {{46, 257, 4}}, 0, "257 colours used"},
      {"negative width", "g/rgb24.bmp", {{18, static_cast<std::uint32_t>(-5), 4}}, 0, "negative width"},
      {"2^30 + 1 pixels", "g/rgb24.bmp", {{18, 32769, 4}, {22, 32768, 4}}, 0, "larger than this program accepts"},
      {"2^31 - 1 by 2^31 pixels", "g/rgb24.bmp", {{18, 0x7FFFFFFF, 4}, {22, 0x80000000, 4}}, 0,
       "larger than this program accepts"},
      {"height INT_MIN", "g/rgb24.bmp", {{22, 0x80000000, 4}}, 0, "larger than this program accepts"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("damaged.bmp"));
  for (const auto& k : cases) {
    Bytes bytes = ReadBytes(SuitePath(k.file));
    ASSERT_FALSE(bytes.empty()) << k.file;
    for (const Patch& p : k.patches)
      for (int i = 0; i < p.bytes; ++i) bytes[p.at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p.value >> (8 * i));
    // The cut comes after the patches, whose positions are taken in the full file. As 0 means no
    // cut, a file of no bytes cannot be described here; that one is an empty picture and not an
    // error.
    if (k.keep != 0) bytes.resize(k.keep);
    WriteBytes(path, bytes);

    // A picture with known size, pixels and resolution. A failed load must leave these as they
    // were, so the reader may not put anything into the target until the headers have been
    // accepted.
    WorkingBitmap picture = test::Uniform24(3, 2, 0x123456);
    picture.SetResolution(7, 8);
    try {
      picture.LoadFromFile(path);
      ADD_FAILURE() << k.name << ": loaded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.File(), path) << k.name;
      EXPECT_NE(std::string(e.what()).find(k.error), std::string::npos) << k.name << ": " << e.what();
    }
    EXPECT_EQ(picture.Width(), 3) << k.name;
    EXPECT_EQ(picture.GetPixel(2, 1), 0x123456u) << k.name;
    EXPECT_EQ(picture.XPelsPerMeter(), 7) << k.name;
  }
}

// A file that cannot be opened is reported as ImageIoError, apart from the ImageFormatError for
// contents that were read and refused. The save fails because the folder it names does not exist.
TEST(BmpReader, FileErrorsAreIoErrors) {
  QTemporaryDir dir;
  WorkingBitmap b;
  EXPECT_THROW(b.LoadFromFile(dir.filePath(QStringLiteral("missing.bmp"))), ImageIoError);
  WorkingBitmap picture = test::Uniform24(2, 2, 0x010203);
  EXPECT_THROW(picture.SaveToFile(dir.filePath(QStringLiteral("no/such/folder/out.bmp"))), ImageIoError);
}

// Large files are read in two steps (headers first, then the rows straight
// into the picture); the result must equal reading the whole file at once,
// also for short pixel data and for headers beyond the first read.
TEST(BmpReader, LargeFilesReadFromDiskEqualTheMemoryReading) {
  QTemporaryDir dir;
  WorkingBitmap original;
  original.Create(300, 200, 24);  // 180 000 bytes of rows, beyond the first read
  // The colour depends on both coordinates, so rows read to the wrong place show up in the byte
  // comparison.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) original.SetPixel(x, y, MakeColor(x & 255, y, (x * y) & 255));
  const std::vector<std::uint8_t> full = SaveBmpToMemory(original);

  auto write = [&](const QString& name, const std::vector<std::uint8_t>& bytes) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return dir.filePath(name);
  };
  // A row has 900 bytes, so cutting 50000 removes 55 whole rows and part of another. Being the
  // last ones stored, they are the top of the picture: row 0 is gone, and row 199, stored first,
  // is intact.
  std::vector<std::uint8_t> shortData(full.begin(), full.end() - 50000);
  // A 70 000-byte information header: the masks, table and rows lie beyond the first read.
  std::vector<std::uint8_t> longHeader(full.begin(), full.begin() + 14);
  longHeader.insert(longHeader.end(), full.begin() + 14, full.begin() + 54);
  // The two original headers are copied, the information header is stretched with zeros to 70000
  // bytes, its size field is overwritten and the rows are appended. The size and offset fields of
  // the file header keep their old values, so this works because the reader places the rows by the
  // header size and not by the offset.
  longHeader.resize(14 + 70000, 0);
  const std::uint32_t headerSize = 70000;
  // Copies the integer in the byte order of the machine, which matches the file on a little-endian
  // one.
  std::memcpy(longHeader.data() + 14, &headerSize, 4);
  longHeader.insert(longHeader.end(), full.begin() + 54, full.end());

  for (const auto& [name, bytes] : {std::pair{QStringLiteral("full.bmp"), full},
                                    std::pair{QStringLiteral("short.bmp"), shortData},
                                    std::pair{QStringLiteral("header.bmp"), longHeader}}) {
    const QString path = write(name, bytes);
    WorkingBitmap fromDisk;
    fromDisk.LoadFromFile(path);
    const WorkingBitmap fromMemory = LoadBmpFromMemory(bytes, path);
    ASSERT_EQ(fromDisk.Width(), 300) << name.toStdString();
    ASSERT_EQ(fromDisk.ImageSize(), fromMemory.ImageSize());
    EXPECT_EQ(std::memcmp(fromDisk.Bits(), fromMemory.Bits(), fromDisk.ImageSize()), 0) << name.toStdString();
  }
  WorkingBitmap shortPicture;
  shortPicture.LoadFromFile(dir.filePath(QStringLiteral("short.bmp")));
  EXPECT_EQ(shortPicture.GetPixel(5, 0), 0u) << "missing bytes of a bottom-up file are its top rows";
  EXPECT_EQ(shortPicture.GetPixel(5, 199), original.GetPixel(5, 199));
}

// Fuzz findings, each with its expected clean outcome (bmp-regressions/
// expected.txt): refused with the given problem, or loaded and written back to
// the same picture.
TEST(BmpReader, FuzzRegressions) {
  const auto cases = test::ExpectedOutcomes(QStringLiteral("bmp-regressions"));
  ASSERT_FALSE(cases.empty());
  const QDir dir(test::DataFile(QStringLiteral("bmp-regressions")));
  QStringList listed;
  for (const auto& k : cases) listed << k.File;
  // Compares the two lists as joined text, so the expected outcomes must be listed in the same
  // order as the folder listing, not merely name the same files. A new regression file without an
  // entry fails here before any file is read.
  EXPECT_EQ(listed.join(u' ').toStdString(), dir.entryList({QStringLiteral("*.bmp")}, QDir::Files).join(u' ').toStdString())
      << "every file has an expected outcome";
  for (const auto& k : cases) {
    const std::string file = k.File.toStdString();
    const Bytes bytes = ReadBytes(dir.filePath(k.File));
    ASSERT_FALSE(bytes.empty()) << file;
    if (!k.Loads) {
      try {
        (void)Load(bytes);
        ADD_FAILURE() << file << " loaded";
      } catch (const ImageFormatError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(k.Reason)) << file << ": " << e.what();
      }
      continue;
    }
    WorkingBitmap b = Load(bytes);
    // Saving may convert the picture in place, and the comparison below uses b after that, which
    // is the state the written file describes.
    const Bytes written = SaveBmpToMemory(b);
    WorkingBitmap back = Load(written);
    ExpectSameLayout(b, back, file);
    EXPECT_EQ(SaveBmpToMemory(back), written) << file;
  }
}

// --- premultiplied alpha -----------------------------------------------------------

TEST(BmpWriter, PremultipliedPicturesAreWrittenStraight) {
  struct Case { std::uint8_t c, a, want; };
  // The wanted value is c × 255 / a, rounded to nearest with halves going up, then limited to 255;
  // alpha 0 gives 0 without a division. For example 63 × 255 / 128 = 125.51 becomes 126, and 200 ×
  // 255 / 100 = 510 becomes 255.
  const Case cases[] = {
      {0, 0, 0}, {200, 0, 0},       // transparent: black
      {128, 255, 128},              // opaque: unchanged
      {1, 2, 128},                  // 127.5 rounds up
      {100, 200, 128},              // 127.5 rounds up
      {64, 128, 128}, {63, 128, 126},  // 127.5 → 128, 125.51 → 126
      {1, 255, 1}, {254, 255, 254},
      {200, 100, 255},              // above its alpha: clamped
  };
  WorkingBitmap b;
  b.Create(static_cast<int>(std::size(cases)), 1, 32);
  b.SetPremultipliedAlpha(true);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    std::uint8_t* p = b.ScanLine(0) + 4 * k;
    p[0] = p[1] = p[2] = cases[k].c;
    p[3] = cases[k].a;
  }
  const Bytes first = SaveBmpToMemory(b);
  // The first save converts the pixels in the picture itself and clears the flag, which is what
  // keeps the second save from converting again. Without that, 64 at alpha 128 would become 128
  // the first time and 255 the second.
  EXPECT_FALSE(b.PremultipliedAlpha());
  EXPECT_EQ(SaveBmpToMemory(b), first) << "un-premultiplied twice";
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // The rows start at byte 54, as there are neither masks nor a table. The picture has a single
    // row, so pixel k lies 4k bytes further on whatever the row order.
    const std::uint8_t* p = first.data() + 54 + 4 * k;
    EXPECT_EQ(p[0], cases[k].want) << int(cases[k].c) << "/" << int(cases[k].a);
    EXPECT_EQ(p[1], cases[k].want);
    EXPECT_EQ(p[2], cases[k].want);
    EXPECT_EQ(p[3], cases[k].a) << "alpha is kept";
  }

  // A pixel written into a premultiplied picture becomes opaque, so it keeps its colour.
  WorkingBitmap framed;
  framed.Create(1, 1, 32);
  framed.SetPremultipliedAlpha(true);
  framed.SetPixel(0, 0, MakeColor(200, 100, 50));
  const WorkingBitmap back = Load(SaveBmpToMemory(framed));
  EXPECT_EQ(back.GetPixel(0, 0), MakeColor(200, 100, 50));

  // Other depths are left alone.
  WorkingBitmap rgb = test::Uniform24(1, 1, MakeColor(9, 8, 7));
  // A 24-bit pixel has no alpha byte, so the flag must have no effect here. Converting anyway
  // would take a neighbouring colour byte for alpha.
  rgb.SetPremultipliedAlpha(true);
  EXPECT_EQ(Load(SaveBmpToMemory(rgb)).GetPixel(0, 0), MakeColor(9, 8, 7));
}

TEST(BmpWriter, SaveReplacesTheFileWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("a.bmp"));
  // The old file is far longer than the new one, which has 54 + 2 × 12 = 78 bytes. If the save
  // wrote over it without dropping the rest, the bytes read back would be too many and the
  // comparison would fail.
  WriteBytes(path, Bytes(100000, 0xAB));
  WorkingBitmap b = test::Uniform24(3, 2, MakeColor(1, 2, 3));
  b.SaveToFile(path);
  EXPECT_EQ(ReadBytes(path), SaveBmpToMemory(b));
}

}  // namespace
}  // namespace velmora
