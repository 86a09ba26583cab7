/*
 * Builds small PNG files byte by byte, reads them and the PNG suite through PngPicture, writes
 * pictures back, and checks the results down to single bytes. Chunk, Png, Ihdr and Idat assemble a
 * file with correct lengths and CRCs, so a test that wants damage adds it on purpose; Chunks and
 * Inflate take a written file apart again. Load, Decode, Save and SaveBitmap wrap the class under
 * test and carry bytes through memory, so few tests touch the disk. Digest reduces a bitmap to one
 * hash for comparison with a table, while FileOpacity reads transparency from the file's own
 * samples as a second opinion. The tests share constants and helpers but no changing state, so
 * they can run in any order.
 */
#include "core/bitmap/Unpremultiply.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngFilters.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::DataFile;

// --- building and taking apart PNG files in tests --------------------------------

struct Chunk {
  // The four type letters as they stand in the file. Length and CRC are not kept here because Png
  // computes both when it writes the chunk.
  std::string type;
  Bytes data;
};

// Writes the highest byte first by shifting 24, 16, 8 and 0 bits: 300 becomes 0, 0, 1, 44. The
// cast drops the bits above the wanted byte.
void PutBe32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Reads four bytes without a bounds check, so the caller must know that they exist. Each of the
// upper three is widened before the shift; otherwise a first byte of 0x80 or more would be shifted
// into the sign bit of an int.
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Writes the eight signature bytes and then the chunks in exactly the given order. It neither
// demands an IHDR nor adds an IEND, which lets the tests build files with missing, doubled or
// misplaced chunks. Framing costs 12 bytes a chunk, so an IHDR of 13 bytes takes 25; the tests
// that patch by offset count on that.
Bytes Png(const std::vector<Chunk>& chunks) {
  Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
  for (const Chunk& c : chunks) {
    PutBe32(out, static_cast<std::uint32_t>(c.data.size()));
    // The CRC covers the type and the data but not the length, so those two are joined in one
    // buffer for a single crc32 call.
    Bytes typed(c.type.begin(), c.type.end());
    typed.insert(typed.end(), c.data.begin(), c.data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    PutBe32(out, static_cast<std::uint32_t>(crc32(0L, typed.data(), static_cast<uInt>(typed.size()))));
  }
  return out;
}

// Checks nothing, so that invalid headers can be made too. In the 13 data bytes the width is at 0,
// the height at 4, the bit depth at 8, the colour type at 9, compression at 10, filter at 11 and
// interlace at 12; other tests index the data by these positions.
Chunk Ihdr(std::uint32_t w, std::uint32_t h, int depth, int colorType, int interlace = 0) {
  Bytes d;
  PutBe32(d, w);
  PutBe32(d, h);
  d.insert(d.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colorType), 0, 0,
                     static_cast<std::uint8_t>(interlace)});
  return {"IHDR", d};
}

// Makes a complete zlib stream, header and Adler-32 included. compressBound gives a size that is
// enough in one call, and compress2 puts the real length back into size. Level 0 stores the bytes
// uncompressed, which some tests use to know where in the stream a given byte lies.
Bytes Deflate(const Bytes& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
  out.resize(size);
  return out;
}

// The inflated size is not known beforehand, so the output is collected in pieces of 64 KiB until
// inflate returns something other than Z_OK.
Bytes Inflate(const Bytes& z) {
  z_stream s{};
  EXPECT_EQ(inflateInit(&s), Z_OK);
  Bytes out;
  std::uint8_t buf[65536];
  s.next_in = const_cast<Bytef*>(z.data());
  s.avail_in = static_cast<uInt>(z.size());
  int rc;
  do {
    s.next_out = buf;
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
  } while (rc == Z_OK);
  // A stream that is cut short or damaged leaves the loop with another code and fails here.
  // Reaching Z_STREAM_END also means that zlib found the Adler-32 correct.
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&s);
  return out;
}

/// IDAT of unfiltered rows (filter type 0 each).
Chunk Idat(const std::vector<Bytes>& rows) {
  // The rows hold samples already packed into bytes; nothing checks that their length or number
  // fits the IHDR used with them. All of them go into one stream and one chunk, so tests that need
  // several IDAT chunks cut the data themselves.
  Bytes raw;
  for (const Bytes& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  return {"IDAT", Deflate(raw)};
}

// IEND carries no data and is therefore 12 bytes of framing, which is what a test cuts off to make
// a file without it.
const Chunk kIend{"IEND", {}};

// The chunk stores gamma times 100000: 100000 is a gamma of 1.0 and 45455 is about 1/2.2.
Chunk Gama(std::uint32_t g) {
  Bytes d;
  PutBe32(d, g);
  return {"gAMA", d};
}

// Walks from behind the signature by the length fields and stops when fewer than the 12 framing
// bytes are left. A length is used as read, so the argument must be a well-formed file, such as
// one the writer made or a valid one of the suite.
std::vector<Chunk> Chunks(const Bytes& file) {
  std::vector<Chunk> out;
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::uint32_t n = Be32(&file[pos]);
    out.push_back({std::string(file.begin() + static_cast<std::ptrdiff_t>(pos) + 4,
                               file.begin() + static_cast<std::ptrdiff_t>(pos) + 8),
                   Bytes(file.begin() + static_cast<std::ptrdiff_t>(pos) + 8,
                         file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n))});
    // The stored CRC follows the data directly, at pos + 8 + n, and is computed over the 4 type
    // bytes and the n data bytes. Taking a file apart therefore also proves its checksums.
    EXPECT_EQ(Be32(&file[pos + 8 + n]), crc32(0L, &file[pos + 4], 4 + n)) << out.back().type;
    pos += 12 + n;
  }
  return out;
}

// The name serves for error messages: a failed load reports it through ImageFormatError::File().
// Exceptions pass on to the caller.
PngPicture Load(const Bytes& file, const QString& name = QStringLiteral("test.png")) {
  PngPicture p;
  p.LoadFromData(file, name);
  return p;
}

// The loaded picture is a temporary, so the bitmap takes it over and only the working bitmap is
// left. Tests that need the picture's own properties, such as its transparency kind, call Load
// instead.
WorkingBitmap Decode(const Bytes& file) {
  WorkingBitmap b;
  b.Assign(Load(file));
  return b;
}

// The writer hands out its file in several spans, and the order of the calls is the order of the
// bytes, so appending them gives the whole file.
Bytes Save(const PngPicture& p) {
  Bytes out;
  p.Save([&](std::span<const std::uint8_t> s) { out.insert(out.end(), s.begin(), s.end()); });
  return out;
}

// Assigning from a const bitmap copies it, so the caller can still compare the source with what
// was written.
Bytes SaveBitmap(const WorkingBitmap& b) {
  PngPicture p;
  p.Assign(b);
  return Save(p);
}

// The serialization make_expected.py hashes: layout, key, table, then per
// pixel from the top row the index, or R G B (and the fourth byte at 32 bits).
QString Digest(const WorkingBitmap& b) {
  // The byte order and field widths here must stay the same as in make_expected.py. Changing
  // either makes the hashes in the expected table wrong even though the pixels are right.
  QByteArray s;
  // Low byte first, whatever the machine: the colour 0x010203 in 4 bytes gives 03 02 01 00.
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  s.append(static_cast<char>(b.BitsPerPixel()));
  s.append(static_cast<char>(b.PremultipliedAlpha() ? 1 : 0));
  s.append(static_cast<char>(b.TransparentKey() ? 1 : 0));
  // A missing key is hashed as 0, which is also black. The flag written just before keeps the two
  // apart.
  le(b.TransparentKey().value_or(0), 4);
  le(static_cast<std::uint32_t>(b.ColorTable().size()), 2);
  for (PixelColor c : b.ColorTable()) le(c, 4);
  // ScanLine counts from the top of the picture, so bottom-up storage and row padding do not enter
  // the hash.
  for (int y = 0; y < b.Height(); ++y) {
    const std::uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      // Up to 8 bits the index is hashed instead of the colour, so two palette entries of the same
      // colour still count as different pixels.
      if (b.BitsPerPixel() <= 8) {
        s.append(static_cast<char>(b.GetIndex(row, x)));
      } else {
        const PixelColor c = b.GetPixel(x, y);
        for (int v : {test::R(c), test::G(c), test::B(c)}) s.append(static_cast<char>(v));
        // GetPixel gives the colour only; the alpha byte has to be taken from the row itself, as
        // the last of the pixel's four bytes.
        if (b.BitsPerPixel() == 32) s.append(static_cast<char>(row[4 * x + 3]));
      }
    }
  }
  return QString::fromLatin1(QCryptographicHash::hash(s, QCryptographicHash::Sha1).toHex());
}

// Compares the colours that GetPixel shows, not the layout, so a palette picture can equal an RGB
// one. A failed ASSERT leaves only this helper; the calling test goes on.
void ExpectSamePixels(const WorkingBitmap& a, const WorkingBitmap& b, const std::string& what) {
  ASSERT_EQ(a.Width(), b.Width()) << what;
  ASSERT_EQ(a.Height(), b.Height()) << what;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y)) << what << " at " << x << "," << y;
}

// How opaque each pixel of a PNG file is, taken from the file's own samples
// and tRNS as the PNG standard reads them (16-bit samples and keys whole),
// without the program's reader: the referee for where transparency lands.
enum class Opacity : std::uint8_t { Transparent, Partial, Opaque };

// Inflates the image data, undoes the filters pass by pass, and puts each pixel's opacity at row ×
// width + column, counted from the top left. The filters come from the program's own
// UnfilterPngRow, which has its own test against golden rows.
std::vector<Opacity> FileOpacity(const Bytes& file) {
  const std::vector<Chunk> chunks = Chunks(file);
  const Bytes& ihdr = chunks.at(0).data;
  const std::uint32_t w = Be32(&ihdr[0]), h = Be32(&ihdr[4]);
  const int depth = ihdr[8], type = ihdr[9];
  Bytes trns, stream;
  for (const Chunk& c : chunks) {
    // A tRNS counts only before the image data; once IDAT bytes have been collected a later one is
    // passed over, as the reader does too.
    if (c.type == "tRNS" && stream.empty()) trns = c.data;
    if (c.type == "IDAT") stream.insert(stream.end(), c.data.begin(), c.data.end());
  }
  const Bytes raw = Inflate(stream);
  // Gray with alpha has 2 samples a pixel, RGB 3, RGB with alpha 4, and gray or palette 1.
  // Multiplied by the depth this gives the bits per pixel: 16-bit RGB has 48.
  const std::size_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  const std::size_t bits = channels * static_cast<std::size_t>(depth);
  // The largest sample of this depth: 3 at 2 bits, 65535 at 16. It serves as the mask for packed
  // samples and as the value of full alpha.
  const unsigned max = (1u << depth) - 1;
  // Keys of narrower files sit in the value's low bits.
  auto key = [&](std::size_t c) { return (static_cast<unsigned>(trns[2 * c]) << 8 | trns[2 * c + 1]) & max; };
  // A picture without interlacing is treated as one pass that starts at 0 and steps by 1, so the
  // same loop reads both kinds.
  std::vector<Adam7Pass> passes{{0, 0, 1, 1}};
  if (ihdr[12] == 1) passes.assign(kAdam7Passes.begin(), kAdam7Passes.end());

  std::vector<Opacity> out(std::size_t{w} * h, Opacity::Opaque);
  std::size_t pos = 0;
  for (const Adam7Pass& p : passes) {
    // Rows are rounded up to whole bytes: 9 pixels of 1 bit take 2 bytes. A pass without columns
    // gives 0 here and is skipped, because such a pass has no filter bytes in the stream either.
    const std::size_t rowBytes = (p.Columns(w) * bits + 7) / 8;
    // Both rows are made anew for each pass, since the filters must see zeros above the first row
    // of a pass and not the last row of the pass before.
    Bytes prev(rowBytes), line(rowBytes);
    for (std::uint32_t r = 0; r < p.Rows(h) && rowBytes > 0; ++r, pos += 1 + rowBytes) {
      // Stops before reading past the inflated data. The pixels not reached keep their starting
      // value, opaque.
      if (pos + 1 + rowBytes > raw.size()) {
        ADD_FAILURE() << "the image data end early";
        return out;
      }
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(pos + 1), rowBytes, line.begin());
      // The filters look back by whole bytes: 6 for 16-bit RGB, and 1 when a pixel is smaller than
      // a byte, hence the lower limit of 1.
      EXPECT_TRUE(UnfilterPngRow(raw[pos], line.data(), prev.data(), rowBytes, std::max<std::size_t>(1, bits / 8)));
      // The next row's filter refers to the unfiltered bytes, so this copy must come after the
      // call above.
      prev = line;
      // Returns the i-th sample of the row, not of the pixel, at the file's full depth. Keeping
      // all 16 bits is the point: 0x1234 and 0x1200 must not count as the same value.
      auto sample = [&](std::size_t i) -> unsigned {
        if (depth == 16) return static_cast<unsigned>(line[2 * i]) << 8 | line[2 * i + 1];
        if (depth == 8) return line[i];
        const std::size_t bit = i * static_cast<std::size_t>(depth);
        // Packed samples run from the high bits down. In 0b00011011 at depth 2, sample 1 starts at
        // bit 2, is shifted right by 8 - 2 - 2 = 4 and gives 1.
        return (line[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & max;
      };
      for (std::uint32_t k = 0; k < p.Columns(w); ++k) {
        const std::size_t s = k * channels;
        Opacity o = Opacity::Opaque;
        if (type == 3) {
          // An index beyond the end of tRNS is opaque; the chunk may be shorter than the palette.
          const unsigned a = sample(s) < trns.size() ? trns[sample(s)] : 255u;
          o = a == 0 ? Opacity::Transparent : a == 255 ? Opacity::Opaque : Opacity::Partial;
        } else if (type == 0 || type == 2) {
          // The key needs two bytes per channel; a shorter tRNS matches no pixel. All channels
          // must agree for the pixel to be transparent, so one differing channel keeps it opaque.
          bool match = trns.size() >= 2 * channels;
          for (std::size_t c = 0; c < channels && match; ++c) match = sample(s + c) == key(c);
          if (match) o = Opacity::Transparent;
        } else {
          // Alpha is the last sample of the pixel. Only the full value counts as opaque, so at 16
          // bits 0xFF80 is still partial.
          const unsigned a = sample(s + channels - 1);
          o = a == 0 ? Opacity::Transparent : a == max ? Opacity::Opaque : Opacity::Partial;
        }
        // Maps the pass's row and column to the picture. Adam7's last pass starts at row 1 and
        // steps by 2, so its row 1, column 3 is picture row 3, column 3; at a width of 8 that is
        // entry 27.
        out[(p.y0 + r * static_cast<std::size_t>(p.dy)) * w + p.x0 + k * static_cast<std::size_t>(p.dx)] = o;
      }
    }
  }
  return out;
}

// Loads `source`, writes it as PNG and reads that back. The written file shows
// every pixel as the loaded picture does; no pixel that the source shows
// opaque is transparent in it; and when the picture keeps a single transparent
// colour, every pixel that is transparent in the source stays transparent.
// Returns the written file.
Bytes ExpectTransparencyKept(const Bytes& source, const std::string& what) {
  const PngPicture loaded = Load(source);
  const Bytes written = Save(loaded);
  // This comparison goes through the program's own reader on both sides, so a mistake common to
  // reading and writing would not show in it. The opacity taken from the two files below covers
  // that gap.
  ExpectSamePixels(Decode(written), loaded.Bitmap(), what);
  const std::vector<Opacity> before = FileOpacity(source);
  const std::vector<Opacity> after = FileOpacity(written);
  EXPECT_EQ(before.size(), after.size()) << what;
  // Without a key, transparent pixels of the source may end up opaque. A 16-bit key of 0x1234 is
  // an example: no 8-bit level stands for it, the picture is loaded without transparency, and only
  // the check for opaque pixels applies.
  const bool keyed = loaded.Bitmap().TransparentKey().has_value();
  const auto w = static_cast<std::size_t>(loaded.Width());
  // Runs to the shorter length, so a size mismatch, already reported above, does not read past an
  // end.
  for (std::size_t i = 0; i < std::min(before.size(), after.size()); ++i) {
    if (before[i] == Opacity::Opaque && after[i] != Opacity::Opaque) {
      ADD_FAILURE() << what << ": opaque pixel " << i % w << "," << i / w << " is not opaque when written";
      // The first wrong pixel is enough; a shifted key would otherwise report thousands.
      break;
    }
    if (keyed && before[i] == Opacity::Transparent && after[i] != Opacity::Transparent) {
      ADD_FAILURE() << what << ": transparent pixel " << i % w << "," << i / w << " is not transparent when written";
      break;
    }
  }
  return written;
}

// --- the PNG suite ------------------------------------------------------------

// Every valid file of the suite decodes to exactly what an independent decoder
// (make_expected.py, checked against ImageMagick) gives under our rules.
TEST(PngSuite, EveryValidFileDecodesAsExpected) {
  // Each line of the table has six fields: file name, bits per pixel, kind of transparency, key as
  // six hex digits or a dash, number of table entries, and the digest.
  QFile list(DataFile(QStringLiteral("pngsuite/expected.txt")));
  ASSERT_TRUE(list.open(QIODevice::ReadOnly | QIODevice::Text));
  QStringList listed;
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QStringList f = line.split(QLatin1Char(' '));
    // An assertion and not an expectation, because the fields are indexed below.
    ASSERT_EQ(f.size(), 6) << line.toStdString();
    listed << f[0];
    SCOPED_TRACE(f[0].toStdString());
    PngPicture p;
    ASSERT_NO_THROW(p.LoadFromFile(DataFile(QStringLiteral("pngsuite/") + f[0])));
    // Has to be read before the bitmap takes the picture over, since that leaves the picture
    // empty.
    const PngTransparency kind = p.Transparency();
    WorkingBitmap b;
    b.Assign(std::move(p));
    EXPECT_EQ(b.BitsPerPixel(), f[1].toInt());
    EXPECT_EQ(kind == PngTransparency::Alpha ? "alpha" : kind == PngTransparency::SingleColor ? "single" : "none",
              f[2].toStdString());
    EXPECT_EQ(b.TransparentKey() ? QString::number(*b.TransparentKey(), 16).rightJustified(6, QLatin1Char('0'))
                                 : QStringLiteral("-"),
              f[3]);
    EXPECT_EQ(static_cast<int>(b.ColorTable().size()), f[4].toInt());
    EXPECT_EQ(Digest(b), f[5]);
    EXPECT_FALSE(b.TopDown());
    // The suite's one pHYs in metres; its others give aspect ratios only.
    const int density = f[0] == QLatin1String("cdun2c08.png") ? 1000 : 0;
    EXPECT_EQ(b.XPelsPerMeter(), density);
    EXPECT_EQ(b.YPelsPerMeter(), density);
  }
  // The table covers the whole folder, so a file cannot drop out unnoticed.
  QStringList valid = QDir(DataFile(QStringLiteral("pngsuite"))).entryList({QStringLiteral("*.png")}, QDir::Files);
  // Names that begin with x are the deliberately broken files, which the next test covers.
  valid.erase(std::remove_if(valid.begin(), valid.end(), [](const QString& n) { return n.startsWith('x'); }),
              valid.end());
  // Sorted on both sides, so the order of lines in the table does not matter.
  listed.sort();
  valid.sort();
  EXPECT_EQ(listed.join(QLatin1Char(' ')).toStdString(), valid.join(QLatin1Char(' ')).toStdString());
}

TEST(PngSuite, EveryBrokenFileFailsWithItsReason) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"xs1n0g01.png", "signature"}, {"xs2n0g01.png", "signature"}, {"xs4n0g01.png", "signature"},
      {"xs7n0g01.png", "signature"}, {"xcrn0g04.png", "signature"}, {"xlfn0g04.png", "signature"},
      {"xhdn0g08.png", "CRC of the IHDR"}, {"xcsn0g01.png", "CRC of the IDAT"},
      {"xdtn0g01.png", "no image data"},
      {"xc1n0g08.png", "colour type 1 with bit depth 8"}, {"xc9n2c08.png", "colour type 9 with bit depth 8"},
      {"xd0n2c08.png", "bit depth 0"}, {"xd3n2c08.png", "bit depth 3"}, {"xd9n2c08.png", "bit depth 99"},
  };
  QStringList broken = QDir(DataFile(QStringLiteral("pngsuite"))).entryList({QStringLiteral("x*.png")}, QDir::Files);
  // Ties the table to the folder: a broken file added there fails the test until it gets a row
  // with its reason.
  EXPECT_EQ(broken.size(), static_cast<qsizetype>(std::size(cases)));
  for (const auto& c : cases) {
    const QString path = DataFile(QStringLiteral("pngsuite/") + QLatin1String(c.file));
    PngPicture p;
    // EXPECT_THROW would show only the type of the exception; the file name and the reason inside
    // it are checked here as well.
    try {
      p.LoadFromFile(path);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const ImageFormatError& e) {
      EXPECT_EQ(e.File(), path);
      EXPECT_TRUE(e.Problem().contains(QLatin1String(c.reason))) << c.file << ": " << e.what();
    }
    // A load that fails on a fresh picture leaves it empty. What happens to a picture that already
    // held something is tested with the corrupt files further down.
    EXPECT_EQ(p.Width(), 0) << c.file;
  }
}

// Adam7 puts every pass back in place: each interlaced file of the suite
// equals its non-interlaced twin, down to the sizes of 1 to 40 pixels.
TEST(PngSuite, InterlacedEqualsNonInterlaced) {
  const QStringList interlaced = QDir(DataFile(QStringLiteral("pngsuite")))
                                     .entryList({QStringLiteral("basi*.png"), QStringLiteral("s??i*.png")}, QDir::Files);
  // Guards against patterns that match little or nothing, with which the loop would pass without
  // comparing anything.
  ASSERT_GT(interlaced.size(), 30);
  for (const QString& name : interlaced) {
    QString twin = name;
    twin[3] = QLatin1Char('n');  // basi0g01 → basn0g01, s01i3p01 → s01n3p01
    PngPicture a, b;
    a.LoadFromFile(DataFile(QStringLiteral("pngsuite/") + name));
    b.LoadFromFile(DataFile(QStringLiteral("pngsuite/") + twin));
    // Makes sure that the pair really consists of one interlaced and one plain file before the
    // equal digests are taken as proof.
    EXPECT_EQ(a.InterlaceMethod(), 1) << name.toStdString();
    EXPECT_EQ(b.InterlaceMethod(), 0) << twin.toStdString();
    // The digest covers the layout, key and colour table too, so interlacing must not influence
    // those either.
    EXPECT_EQ(Digest(a.Bitmap()), Digest(b.Bitmap())) << name.toStdString();
    // Written back, the interlaced one is plain.
    EXPECT_EQ(Chunks(Save(a))[0].data[12], 0);
  }
}

// Every valid file of the suite, written back as PNG, keeps its opaque pixels
// opaque, and its transparent ones transparent when it has a single
// transparent colour (in four of them, gamma gives an opaque pixel the
// colour of the key).
TEST(PngSuite, WrittenBackTransparencyStaysOnItsPixels) {
  const QDir dir(DataFile(QStringLiteral("pngsuite")));
  for (const QString& name : dir.entryList({QStringLiteral("*.png")}, QDir::Files)) {
    if (name.startsWith(QLatin1Char('x'))) continue;
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    // The helper needs the raw bytes of the file, not a loaded picture, because it reads the
    // source's opacity from them independently.
    const QByteArray data = f.readAll();
    ExpectTransparencyKept(Bytes(data.begin(), data.end()), name.toStdString());
  }
}

// --- the pixel rules, on small made files ---------------------------------------

TEST(PngRead, SixteenBitSamplesKeepTheirHighByte) {
  const WorkingBitmap b = Decode(Png({Ihdr(2, 1, 16, 2), Idat({{0x12, 0xFF, 0x34, 0x00, 0x56, 0x80,  //
                                                               0xFF, 0xFF, 0x00, 0xFF, 0x80, 0x7F}}),
                                      kIend}));
  EXPECT_EQ(b.BitsPerPixel(), 24);
  // The low byte is dropped, not rounded: 0x12FF gives 0x12 and not 0x13.
  EXPECT_EQ(b.GetPixel(0, 0), MakeColor(0x12, 0x34, 0x56));
  EXPECT_EQ(b.GetPixel(1, 0), MakeColor(0xFF, 0x00, 0x80));
}

TEST(PngRead, GammaChangesSamplesAsTheTableSays) {
  struct Case {
    std::uint32_t gama;
    int in, out;
  };
  // The figures agree with 255 × (v / 255) ^ (100000 / (2.2 × gAMA)). For v = 128 and gAMA 100000
  // that is 186.4, so 186; with 45455 the exponent is practically 1 and samples stay as they are.
  // A gAMA of 0, which the formula cannot take, leaves them alone as well.
  for (const Case& c : {Case{100000, 128, 186}, Case{45455, 128, 128}, Case{45455, 37, 37}, Case{0, 128, 128}}) {
    const auto v = static_cast<std::uint8_t>(c.in);
    const WorkingBitmap b = Decode(Png({Ihdr(1, 1, 8, 2), Gama(c.gama), Idat({{v, v, v}}), kIend}));
    EXPECT_EQ(b.GetPixel(0, 0), test::Gray(c.out)) << c.gama;
  }
  // Whole tables, from the exact computation in make_expected.py.
  EXPECT_EQ(PngGammaTable(45455), PngGammaTable(0));
  const auto linear = PngGammaTable(100000);
  EXPECT_EQ((std::vector<int>{linear[0], linear[1], linear[2], linear[64], linear[128], linear[200], linear[254]}),
            (std::vector<int>{0, 21, 28, 136, 186, 228, 255}));
  const auto half = PngGammaTable(50000);
  EXPECT_EQ((std::vector<int>{half[1], half[2], half[64], half[128], half[200], half[254]}),
            (std::vector<int>{2, 3, 73, 136, 204, 254}));
  // The two extremes of the field. With 1 the exponent is so large that even 254 falls to 0; with
  // the largest value it is nearly 0 and even 1 rises to 255.
  EXPECT_EQ(PngGammaTable(1)[254], 0);
  EXPECT_EQ(PngGammaTable(4294967295u)[1], 255);
}

// Gamma reaches what is read after gAMA: the PLTE entries and the gray levels,
// but not the gray sample that type 4 composites with its alpha.
TEST(PngRead, GammaReachesWhatTheRulesSay) {
  // With gAMA 100000 a sample of 128 becomes 186 while 0 and 255 stay, so the middle value alone
  // shows whether gamma was applied. The cases differ in colour type and in where gAMA stands,
  // because the order of the chunks decides what it reaches.
  const Chunk plte{"PLTE", {128, 0, 255}};
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 3), Gama(100000), plte, Idat({{0}}), kIend})).GetPixel(0, 0),
            MakeColor(186, 0, 255));
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 3), plte, Gama(100000), Idat({{0}}), kIend})).GetPixel(0, 0),
            MakeColor(128, 0, 255))
      << "a gAMA after PLTE does not reach the palette";
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 0), Gama(100000), Idat({{128}}), kIend})).GetPixel(0, 0), test::Gray(186));
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 0), Idat({{128}}), Gama(100000), kIend})).GetPixel(0, 0), test::Gray(128))
      << "a gAMA after the image data changes nothing";

  // The pixel keeps 128 although entry 128 of the attached table reads 186, so the two are
  // expected to differ. Full alpha is used so that compositing changes nothing.
  const WorkingBitmap ga = Decode(Png({Ihdr(1, 1, 8, 4), Gama(100000), Idat({{128, 255}}), kIend}));
  EXPECT_EQ(ga.GetPixel(0, 0), test::Gray(128));
  EXPECT_EQ(ga.ColorTable().at(128), test::Gray(186)) << "the attached gray levels do pass through gamma";

  // RGB with alpha does pass through gamma, unlike gray with alpha above.
  const WorkingBitmap rgba = Decode(Png({Ihdr(1, 1, 8, 6), Gama(100000), Idat({{128, 0, 255, 255}}), kIend}));
  EXPECT_EQ(rgba.GetPixel(0, 0), MakeColor(186, 0, 255));
}

// The pixels are made as the image data arrive, so a palette or gamma that
// comes after them is checked but must change neither the colours nor the
// gamma table reported for the picture.
TEST(PngRead, ChunksAfterTheImageDataChangeNothing) {
  // The late palette has two entries where the first has one, so a replacement would show in the
  // size of the table as well as in the colours.
  const PngPicture p = Load(Png({Ihdr(1, 1, 8, 3), {"PLTE", {10, 20, 30}}, Idat({{0}}),
                                 {"PLTE", {90, 80, 70, 60, 50, 40}}, Gama(100000), kIend}));
  EXPECT_EQ(p.Bitmap().GetPixel(0, 0), MakeColor(10, 20, 30));
  EXPECT_EQ(p.Bitmap().ColorTable(), std::vector<PixelColor>{MakeColor(10, 20, 30)});
  EXPECT_EQ(p.GammaTable(), PngGammaTable(0));
}

TEST(PngRead, AlphaIsCompositedOverBlackAndPremultiplied) {
  const WorkingBitmap rgba = Decode(Png({Ihdr(3, 1, 8, 6),
                                         Idat({{200, 100, 50, 128,  //
                                                10, 20, 30, 0,      //
                                                1, 2, 3, 255}}),
                                         kIend}));
  ASSERT_EQ(rgba.BitsPerPixel(), 32);
  EXPECT_TRUE(rgba.PremultipliedAlpha());
  EXPECT_TRUE(rgba.ColorTable().empty());
  EXPECT_FALSE(rgba.TransparentKey());
  // The rows store blue, green, red, alpha, the reverse of the file's order for the colours. For
  // the first pixel red is (128 × 200 + 127) div 255 = 100, green 50 and blue 25.
  const std::uint8_t* row = rgba.ScanLine(0);
  EXPECT_EQ(Bytes(row, row + 12), (Bytes{25, 50, 100, 128, 0, 0, 0, 0, 3, 2, 1, 255}));  // (a × c + 127) div 255

  // The 16-bit samples 0xC800 and 0x8000 are first cut to 200 and 128, then composited: (128 × 200
  // + 127) div 255 = 100 in all three channels.
  const WorkingBitmap ga = Decode(Png({Ihdr(1, 1, 16, 4), Idat({{200, 0, 128, 0}}), kIend}));
  EXPECT_EQ(Bytes(ga.ScanLine(0), ga.ScanLine(0) + 4), (Bytes{100, 100, 100, 128}));
  EXPECT_EQ(ga.ColorTable().size(), 256u);

  // A palette tRNS marking two entries composites with (a × c + 255) div 256.
  const WorkingBitmap pal = Decode(Png({Ihdr(4, 1, 2, 3), {"PLTE", {200, 100, 50, 255, 255, 255, 9, 9, 9}},
                                        {"tRNS", {128, 0}}, Idat({{0b00011011}}), kIend}));
  ASSERT_EQ(pal.BitsPerPixel(), 32);
  EXPECT_TRUE(pal.PremultipliedAlpha());
  EXPECT_EQ(pal.ColorTable().size(), 3u);
  // The index byte 0b00011011 names entries 0, 1, 2 and 3 of a palette with only three. For entry
  // 0 red is (128 × 200 + 255) div 256 = 100, and at alpha 255 this formula returns the colour
  // unchanged.
  const std::uint8_t* p = pal.ScanLine(0);
  EXPECT_EQ(Bytes(p, p + 16), (Bytes{25, 50, 100, 128,  //
                                     0, 0, 0, 0,         //
                                     9, 9, 9, 255,       // beyond tRNS: opaque
                                     0, 0, 0, 255}));    // beyond PLTE: black
}

TEST(PngRead, TransparencyKindsAndKeys) {
  const Chunk plte{"PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}};
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    PngTransparency kind;
    // Empty when no pixel colour may be taken as transparent, which holds for pictures with alpha
    // as well as for those without transparency.
    std::optional<PixelColor> key;
    int bits;
  };
  // A 16-bit key can be kept only if it is a widened 8-bit level, meaning both bytes are equal:
  // 0x4040 becomes 0x40, while 0x4001 lies between two levels and gives no key. For a palette,
  // exactly one entry of 0 with the others at 255 gives a key; other values give 32 bits with
  // alpha, even when all are 255.
  const Case cases[] = {
      {"gray without tRNS", {Ihdr(1, 1, 8, 0), Idat({{7}}), kIend}, PngTransparency::None, std::nullopt, 24},
      {"gray 8", {Ihdr(1, 1, 8, 0), {"tRNS", {0, 7}}, Idat({{7}}), kIend}, PngTransparency::SingleColor,
       test::Gray(7), 24},
      {"gray 2: value v shows 85v", {Ihdr(1, 1, 2, 0), {"tRNS", {0, 2}}, Idat({{0}}), kIend},
       PngTransparency::SingleColor, test::Gray(170), 4},
      {"gray 16: a widened 8-bit level", {Ihdr(1, 1, 16, 0), {"tRNS", {0x40, 0x40}}, Idat({{0, 0}}), kIend},
       PngTransparency::SingleColor, test::Gray(0x40), 24},
      {"gray 16: between two levels, no key", {Ihdr(1, 1, 16, 0), {"tRNS", {0x40, 0x01}}, Idat({{0, 0}}), kIend},
       PngTransparency::None, std::nullopt, 24},
      {"gray with gamma", {Ihdr(1, 1, 8, 0), Gama(100000), {"tRNS", {0, 128}}, Idat({{7}}), kIend},
       PngTransparency::SingleColor, test::Gray(186), 24},
      {"rgb through gamma", {Ihdr(1, 1, 8, 2), Gama(100000), {"tRNS", {0, 128, 0, 0, 0, 255}}, Idat({{1, 2, 3}}), kIend},
       PngTransparency::SingleColor, MakeColor(186, 0, 255), 24},
      {"rgb 16: widened levels", {Ihdr(1, 1, 16, 2), {"tRNS", {1, 1, 3, 3, 5, 5}}, Idat({{0, 0, 0, 0, 0, 0}}), kIend},
       PngTransparency::SingleColor, MakeColor(1, 3, 5), 24},
      {"rgb 16: one channel between levels, no key", {Ihdr(1, 1, 16, 2), {"tRNS", {1, 1, 3, 4, 5, 5}},
       Idat({{0, 0, 0, 0, 0, 0}}), kIend},
       PngTransparency::None, std::nullopt, 24},
      {"rgb: short tRNS ignored", {Ihdr(1, 1, 8, 2), {"tRNS", {0, 1}}, Idat({{1, 2, 3}}), kIend},
       PngTransparency::None, std::nullopt, 24},
      {"palette: one entry 0", {Ihdr(1, 1, 8, 3), plte, {"tRNS", {255, 0}}, Idat({{0}}), kIend},
       PngTransparency::SingleColor, MakeColor(40, 50, 60), 8},
      {"palette: one entry 100, none 0", {Ihdr(1, 1, 8, 3), plte, {"tRNS", {255, 100, 255}}, Idat({{0}}), kIend},
       PngTransparency::Alpha, std::nullopt, 32},
      {"palette: two entries", {Ihdr(1, 1, 8, 3), plte, {"tRNS", {0, 0}}, Idat({{0}}), kIend},
       PngTransparency::Alpha, std::nullopt, 32},
      {"palette: all 255", {Ihdr(1, 1, 8, 3), plte, {"tRNS", {255}}, Idat({{0}}), kIend}, PngTransparency::Alpha,
       std::nullopt, 32},
      {"palette: tRNS after the image data", {Ihdr(1, 1, 8, 3), plte, Idat({{0}}), {"tRNS", {0, 0}}, kIend},
       PngTransparency::None, std::nullopt, 8},
  };
  for (const Case& c : cases) {
    const PngPicture p = Load(Png(c.chunks));
    // Kind, key and layout are checked together because they depend on each other: the alpha cases
    // have 32 bits and no key, the single-colour ones keep their key and a layout without alpha.
    EXPECT_EQ(p.Transparency(), c.kind) << c.name;
    EXPECT_EQ(p.Bitmap().TransparentKey(), c.key) << c.name;
    EXPECT_EQ(p.Bitmap().BitsPerPixel(), c.bits) << c.name;
  }
}

TEST(PngRead, LowDepthLayouts) {
  // 2-bit gray: 4 bits per pixel, sample v stored as index 5v of 16 levels.
  const WorkingBitmap g2 = Decode(Png({Ihdr(4, 1, 2, 0), Idat({{0b00011011}}), kIend}));
  ASSERT_EQ(g2.BitsPerPixel(), 4);
  ASSERT_EQ(g2.ColorTable().size(), 16u);
  // The byte 0b00011011 holds the samples 0 to 3. Index 5v in a table of 16 grays, 17 apart, gives
  // 17 × 5v = 85v, so v = 3 reaches 255.
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(g2.GetIndex(g2.ScanLine(0), x), 5 * x);
    EXPECT_EQ(g2.GetPixel(x, 0), test::Gray(85 * x));
  }
  // 2-bit palette: 4 bits per pixel, the index itself.
  const WorkingBitmap p2 =
      Decode(Png({Ihdr(4, 1, 2, 3), {"PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}}, Idat({{0b00011011}}), kIend}));
  ASSERT_EQ(p2.BitsPerPixel(), 4);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(p2.GetIndex(p2.ScanLine(0), x), x);
  // 1-bit gray: two levels; rows bottom-up.
  const WorkingBitmap g1 = Decode(Png({Ihdr(9, 2, 1, 0), Idat({{0x80, 0x80}, {0x00, 0x00}}), kIend}));
  EXPECT_EQ(g1.BitsPerPixel(), 1);
  EXPECT_EQ(g1.ColorTable(), (std::vector<PixelColor>{0, 0xFFFFFF}));
  // At 9 pixels a row takes two bytes. 0x80, 0x80 sets the first bit of each, which are pixels 0
  // and 8, so the step into the second byte is tested too.
  EXPECT_EQ(g1.GetPixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(g1.GetPixel(8, 0), 0xFFFFFFu);
  EXPECT_EQ(g1.GetPixel(1, 0), 0u);
  EXPECT_EQ(g1.GetPixel(0, 1), 0u);
  // With two rows stored bottom-up, the second stored row, one stride in, is the top one.
  EXPECT_EQ(g1.Bits()[g1.Stride()], 0x80) << "the top row is stored last";
}

// --- tolerated oddities ------------------------------------------------------------

TEST(PngRead, ToleratesWhatTheRulesAllow) {
  const Bytes row = {1, 2, 3};
  Chunk longHeader = Ihdr(1, 1, 8, 2);
  // A 14th byte in the header. Png computes length and CRC from the data, so the chunk is valid
  // apart from its size.
  longHeader.data.push_back(0xAA);
  const Bytes z = Idat({row}).data;
  // A stream that inflates to more than the picture: only the picture is taken.
  const Chunk overlong{"IDAT", Deflate({0, 1, 2, 3, 0, 9, 9, 9, 0, 9, 9, 9})};
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
  } cases[] = {
      {"IHDR longer than 13 bytes", {longHeader, Idat({row}), kIend}},
      {"image data split into 1-byte and empty chunks", [&] {
         // Alternates a chunk of one byte with an empty one, so the inflater gets its input in the
         // smallest pieces and must also accept a piece of no bytes.
         std::vector<Chunk> c{Ihdr(1, 1, 8, 2)};
         for (std::uint8_t b : z) c.push_back({"IDAT", {b}}), c.push_back({"IDAT", {}});
         c.push_back(kIend);
         return c;
       }()},
      {"further IDAT after the picture", {Ihdr(1, 1, 8, 2), Idat({row}), {"IDAT", {1, 2, 3}}, kIend}},
      {"stream longer than the picture", {Ihdr(1, 1, 8, 2), overlong, kIend}},
      {"ancillary chunks anywhere", {Ihdr(1, 1, 8, 2), {"cHRM", Bytes(32)}, {"tEXt", {'a', 0, 'b'}},
                                     {"zTXt", {'a', 0, 0, 1}}, {"pHYs", Bytes(9)}, {"tIME", Bytes(7)},
                                     {"prVt", {1}}, Idat({row}), {"tEXt", {}}, kIend}},
      {"gAMA too short, PLTE in an RGB file", {Ihdr(1, 1, 8, 2), {"gAMA", {1}}, {"PLTE", {9, 9, 9}}, Idat({row}), kIend}},
      {"bytes after IEND", [&] { return std::vector<Chunk>{Ihdr(1, 1, 8, 2), Idat({row}), kIend, {"JUNK", {}}}; }()},
  };
  // Every case carries the same pixel, so a right colour also proves that the extra chunks or
  // bytes had no influence on it.
  for (const auto& c : cases) {
    // An exception is caught here so that the failure names its case and the remaining ones still
    // run.
    try {
      EXPECT_EQ(Decode(Png(c.chunks)).GetPixel(0, 0), MakeColor(1, 2, 3)) << c.name;
    } catch (const std::exception& e) {
      ADD_FAILURE() << c.name << ": " << e.what();
    }
  }
}

// Inflation stops once the picture is complete: what follows in the stream is
// never read, so it may even be broken (and a bomb behind a small header can
// never be inflated whole).
// Once the picture is complete the stream is inflated to its end, so that
// zlib checks its Adler-32: a stream changed after compression (its chunk
// CRC made to match again) is damaged; one that simply has no end is not.
TEST(PngRead, TheImageDataAreCheckedToTheStreamsEnd) {
  // One whole picture of 1 × 1 RGB: the filter byte and three samples.
  const Bytes needed = {0, 1, 2, 3};
  z_stream s{};
  ASSERT_EQ(deflateInit(&s, 6), Z_OK);
  Bytes flushed(256);
  s.next_in = const_cast<Bytef*>(needed.data());
  s.avail_in = static_cast<uInt>(needed.size());
  s.next_out = flushed.data();
  s.avail_out = static_cast<uInt>(flushed.size());
  // A sync flush puts out all of the input and ends on a byte boundary, but writes no final block
  // and no Adler-32. The picture is complete while the stream is not, and such a file must load.
  ASSERT_EQ(deflate(&s, Z_SYNC_FLUSH), Z_OK);
  flushed.resize(flushed.size() - s.avail_out);
  deflateEnd(&s);
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 2), {"IDAT", flushed}, kIend})).GetPixel(0, 0), MakeColor(1, 2, 3));

  Bytes junk = flushed;
  // Because the flush ended on a byte boundary, the next block header is read from the first 0xFF.
  // Its bits announce block type 3, which deflate does not allow, so inflation fails right behind
  // the picture.
  junk.insert(junk.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // not deflate data
  Bytes badSum = Deflate(needed);
  // The last byte of a zlib stream belongs to the Adler-32. Flipping a bit there leaves the
  // compressed data intact, and Png computes a matching chunk CRC, so only the stream's own
  // checksum can reveal the change.
  badSum.back() ^= 0x01;
  // The picture ends in the first of two chunks; the checksum is in the second.
  Bytes extra = needed;
  extra.insert(extra.end(), 5000, 7);  // data beyond the picture
  // At level 0 the data are stored as they are, behind 2 bytes of zlib header and 5 of block
  // header. The four bytes of the picture are then at positions 7 to 10.
  Bytes split = Deflate(extra, 0);
  split.back() ^= 0x01;
  // The cut after 20 bytes lies behind the picture and far before the checksum, so the reader has
  // to go on into the second chunk after its picture is complete.
  const Bytes first(split.begin(), split.begin() + 20), second(split.begin() + 20, split.end());
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"junk after the picture", Png({Ihdr(1, 1, 8, 2), {"IDAT", junk}, kIend}), "cannot be inflated"},
      {"Adler-32", Png({Ihdr(1, 1, 8, 2), {"IDAT", badSum}, kIend}), "Adler-32"},
      {"Adler-32 in a later chunk", Png({Ihdr(1, 1, 8, 2), {"IDAT", first}, {"IDAT", second}, kIend}), "Adler-32"},
  };
  for (const auto& c : cases) {
    try {
      Decode(c.file);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const ImageFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
    }
  }
  // The same data and the same cut with a correct checksum must load. This shows that neither the
  // split nor the 5000 extra bytes cause the refusal above.
  Bytes good = Deflate(extra, 0);
  EXPECT_EQ(Decode(Png({Ihdr(1, 1, 8, 2), {"IDAT", Bytes(good.begin(), good.begin() + 20)},
                        {"IDAT", Bytes(good.begin() + 20, good.end())}, kIend}))
                .GetPixel(0, 0),
            MakeColor(1, 2, 3));
}

// --- corrupt input -----------------------------------------------------------------

// A good file to damage: 2 × 2 RGB, chunks IHDR, gAMA, IDAT, IEND.
Bytes GoodFile() { return Png({Ihdr(2, 2, 8, 2), Gama(45455), Idat({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}), kIend}); }

TEST(PngRead, CorruptFilesFailWithTheirReason) {
  // Writes a header with chosen values and a valid CRC, so the refusal has to come from the
  // values. The image data stay those of one RGB pixel, whatever the header says, because the
  // expected reasons concern the header alone.
  auto withHeader = [](std::uint32_t w, std::uint32_t h, int depth, int type, int compression, int interlace) {
    Chunk c = Ihdr(w, h, depth, type, interlace);
    // Byte 10 is the compression method, which Ihdr sets to 0.
    c.data[10] = static_cast<std::uint8_t>(compression);
    return Png({c, Idat({{0, 0, 0}}), kIend});
  };
  // Overwrites bytes in place without computing the CRC again, which is how a checksum error is
  // made. The file keeps its length, and the offset plus the new bytes must stay inside it.
  auto patched = [](std::size_t offset, Bytes bytes) {
    Bytes f = GoodFile();
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<std::ptrdiff_t>(offset));
    return f;
  };
  // Keeps only the first bytes of the good file; the chunk lengths still claim the rest.
  auto truncated = [](std::size_t keep) {
    Bytes f = GoodFile();
    f.resize(keep);
    return f;
  };
  const Bytes good = GoodFile();
  // The IHDR takes 12 + 13 bytes and the gAMA 12 + 4, so the IDAT chunk begins at byte 49 with its
  // length field. Another chunk in GoodFile or another order would move this offset and the sums
  // used in the cases.
  const std::size_t idatAt = 8 + 25 + 16;  // after signature, IHDR and gAMA
  const Chunk row{"IDAT", Deflate({0, 0, 0, 0})};
  const Chunk twoRows = Idat({{1, 2, 3}, {4, 5, 6}});
  // Four bytes are the zlib header and the very start of the deflate data, too little for two
  // rows. The picture is still incomplete when another chunk or the IEND follows.
  const Chunk head{"IDAT", Bytes(twoRows.data.begin(), twoRows.data.begin() + 4)};
  const Chunk tail{"IDAT", Bytes(twoRows.data.begin() + 4, twoRows.data.end())};
  // The offsets add up from the framing: 8 + 8 + 12 is the signature, the length and type of IHDR,
  // and then its data byte 12. The lengths 0x80000000 and 0x7FFFFFFF are the two sides of the
  // limit for a chunk: the first is refused as such, the second is allowed and fails only because
  // the file ends sooner.
  const struct {
    const char* name;
    Bytes file;
    const char* reason;
  } cases[] = {
      {"empty file", {}, "signature"},
      {"signature", patched(1, {'p'}), "signature"},
      {"cut inside the signature", truncated(5), "signature"},
      {"cut after the signature", truncated(8), "ends before the IEND"},
      {"cut inside a chunk", truncated(idatAt + 10), "ends inside the IDAT chunk"},
      {"IEND missing", truncated(good.size() - 12), "ends before the IEND"},
      {"CRC of IHDR", patched(8 + 8 + 12, {0xEE}), "CRC of the IHDR chunk"},
      {"CRC of an ancillary chunk", patched(8 + 25 + 12, {0xEE}), "CRC of the gAMA chunk"},
      {"CRC of IEND", patched(good.size() - 1, {0xEE}), "CRC of the IEND chunk"},
      {"chunk length 2^31", patched(idatAt, {0x80, 0, 0, 0}), "more than a chunk may hold"},
      {"chunk length beyond the file", patched(idatAt, {0x7F, 0xFF, 0xFF, 0xFF}), "ends inside the IDAT chunk"},
      {"first chunk not IHDR", Png({Gama(45455), Ihdr(1, 1, 8, 2), row, kIend}), "first chunk is gAMA"},
      {"IHDR of 12 bytes", [] {
         Chunk c = Ihdr(1, 1, 8, 2);
         // Drops the interlace byte before Png computes length and CRC, so the chunk is consistent
         // and only too short.
         c.data.pop_back();
         return Png({c, kIend});
       }(),
       "shorter than 13"},
      {"second IHDR", Png({Ihdr(1, 1, 8, 0), Ihdr(1, 1, 8, 0), row, kIend}), "second IHDR"},
      {"width 0", withHeader(0, 1, 8, 2, 0, 0), "between 1 and 65535"},
      {"height 0", withHeader(1, 0, 8, 2, 0, 0), "between 1 and 65535"},
      {"width 65536", withHeader(65536, 1, 8, 2, 0, 0), "between 1 and 65535"},
      {"height 2^31", withHeader(1, 0x80000000u, 8, 2, 0, 0), "between 1 and 65535"},
      {"beyond 2^30 pixels", withHeader(65535, 65535, 1, 0, 0, 0), "larger than this program accepts"},
      {"compression 1", withHeader(1, 1, 8, 2, 1, 0), "compression method 1"},
      {"interlace 2", withHeader(1, 1, 8, 2, 0, 2), "interlace method 2"},
      {"colour type 5", withHeader(1, 1, 8, 5, 0, 0), "colour type 5 with bit depth 8"},
      {"RGB of 4 bits", withHeader(1, 1, 4, 2, 0, 0), "colour type 2 with bit depth 4"},
      {"palette of 16 bits", withHeader(1, 1, 16, 3, 0, 0), "colour type 3 with bit depth 16"},
      {"gray of 3 bits", withHeader(1, 1, 3, 0, 0, 0), "colour type 0 with bit depth 3"},
      {"gray+alpha of 4 bits", withHeader(1, 1, 4, 4, 0, 0), "colour type 4 with bit depth 4"},
      {"PLTE of 4 bytes", Png({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(4)}, row, kIend}), "PLTE chunk is 4 bytes"},
      {"PLTE of 257 entries", Png({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(771)}, row, kIend}), "PLTE chunk is 771 bytes"},
      {"PLTE after the image data still checked", Png({Ihdr(1, 1, 8, 2), row, {"PLTE", Bytes(5)}, kIend}),
       "PLTE chunk is 5 bytes"},
      {"palette without PLTE", Png({Ihdr(1, 1, 8, 3), row, kIend}), "no PLTE chunk"},
      {"tRNS of 257 bytes", Png({Ihdr(1, 1, 8, 3), {"PLTE", Bytes(3)}, {"tRNS", Bytes(257)}, row, kIend}),
       "tRNS chunk is 257 bytes"},
      {"image data interrupted", Png({Ihdr(1, 2, 8, 2), head, {"tEXt", {'a', 0}}, tail, kIend}),
       "interrupted by chunk tEXt"},
      {"image data stop at IEND", Png({Ihdr(1, 2, 8, 2), head, kIend}), "interrupted by chunk IEND"},
      {"stream ends early", Png({Ihdr(1, 3, 8, 2), twoRows, kIend}), "end before the picture is complete"},
      {"not a zlib stream", Png({Ihdr(1, 1, 8, 2), {"IDAT", {1, 2, 3, 4, 5, 6, 7, 8}}, kIend}), "cannot be inflated"},
      {"broken deflate data", [&] {
         Chunk c = Idat({Bytes(300, 7)});
         // Starts behind the two bytes of the zlib header. The stream is thus accepted as zlib and
         // fails in its compressed data.
         for (std::size_t i = 2; i < c.data.size(); ++i) c.data[i] ^= 0x5A;
         return Png({Ihdr(100, 1, 8, 2), c, kIend});
       }(),
       "cannot be inflated"},
      {"preset dictionary", Png({Ihdr(1, 1, 8, 2), {"IDAT", {0x78, 0xBB, 0, 0, 0, 1}}, kIend}), "preset dictionary"},
      {"filter type 5", Png({Ihdr(1, 1, 8, 2), {"IDAT", Deflate({5, 1, 2, 3})}, kIend}), "unknown filter type 5"},
      {"unknown critical chunk", Png({Ihdr(1, 1, 8, 2), {"ABCD", {}}, row, kIend}), "unknown critical chunk ABCD"},
      {"unprintable chunk type", Png({Ihdr(1, 1, 8, 2), {std::string("\x01zz\x7F", 4), {}}, row, kIend}),
       "unknown critical chunk \\x01zz\\x7f"},
      {"no IDAT", Png({Ihdr(1, 1, 8, 2), kIend}), "no image data"},
  };
  for (const auto& c : cases) {
    PngPicture p;
    // A good picture is loaded first into the same object, so the checks at the end can tell an
    // untouched picture from an emptied or half-filled one.
    p.LoadFromData(good, QStringLiteral("first.png"));
    try {
      p.LoadFromData(c.file, QStringLiteral("damaged.png"));
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const ImageFormatError& e) {
      // The error must name the file that failed, not the one still held by the picture.
      EXPECT_EQ(e.File(), QStringLiteral("damaged.png")) << c.name;
      EXPECT_TRUE(e.Problem().contains(QString::fromUtf8(c.reason))) << c.name << ": " << e.what();
    }
    // Nothing half-made: the previous picture is still there.
    EXPECT_EQ(p.Width(), 2) << c.name;
    // The bottom right pixel, the last one in the good file; a load that had begun to overwrite
    // the picture could not leave both it and the width as they were.
    EXPECT_EQ(p.Bitmap().GetPixel(1, 1), MakeColor(10, 11, 12)) << c.name;
  }
}

TEST(PngRead, PixelLimitRefusesLargerPictures) {
  PngPicture p;
  // The limit counts pixels and includes its own value: 11 × 10 = 110 is refused, 10 × 10 = 100 is
  // accepted. It stays set from one load to the next.
  p.SetPixelLimit(100);
  EXPECT_THROW(p.LoadFromData(Png({Ihdr(11, 10, 8, 2), Idat({}), kIend}), QStringLiteral("big.png")), ImageFormatError);
  EXPECT_NO_THROW(p.LoadFromData(Png({Ihdr(10, 10, 8, 0), Idat(std::vector<Bytes>(10, Bytes(10))), kIend}),
                                 QStringLiteral("fits.png")));
}

TEST(PngRead, FuzzFindingsFailCleanly) {
  const auto cases = test::ExpectedOutcomes(QStringLiteral("png-regressions"));
  ASSERT_FALSE(cases.empty());
  const QDir dir(DataFile(QStringLiteral("png-regressions")));
  QStringList listed;
  for (const auto& k : cases) {
    listed << k.File;
    // The shared table can also describe files that load; in this folder none may.
    EXPECT_FALSE(k.Loads) << k.File.toStdString() << ": every PNG finding is a refusal";
    PngPicture p;
    try {
      p.LoadFromFile(dir.filePath(k.File));
      ADD_FAILURE() << k.File.toStdString() << " loaded";
    } catch (const ImageFormatError& e) {
      EXPECT_TRUE(e.Problem().contains(k.Reason)) << e.what();
    }
  }
  // The table and the folder must list the same files in the same order, so a file without an
  // entry, or an entry without a file, fails.
  EXPECT_EQ(listed.join(QLatin1Char(' ')).toStdString(),
            dir.entryList({QStringLiteral("*.png")}, QDir::Files).join(QLatin1Char(' ')).toStdString());
}

// --- writing -------------------------------------------------------------------------

// A picture with noise that deflate cannot shrink, large enough for several
// IDAT chunks.
WorkingBitmap Noise24(int w, int h) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  // A fixed seed gives the same picture on every run, so a failure can be repeated.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < b.ImageSize(); ++i) {
    // The product wraps around at 2^32, which is well defined for unsigned numbers. The top byte
    // is used because the low bits of such a generator repeat after short periods, and deflate
    // would find that.
    seed = seed * 1664525u + 1013904223u;
    b.Bits()[i] = static_cast<std::uint8_t>(seed >> 24);
  }
  return b;
}

std::vector<std::string> Types(const std::vector<Chunk>& chunks) {
  // Consecutive IDAT chunks count as one entry, so the expected list does not depend on how well
  // the data compress. Two IDAT runs with another chunk between them would still show as two.
  std::vector<std::string> t;
  for (const Chunk& c : chunks)
    if (t.empty() || c.type != "IDAT" || t.back() != "IDAT") t.push_back(c.type);
  return t;
}

TEST(PngWrite, RgbFileStructure) {
  const WorkingBitmap source = Noise24(300, 250);
  const Bytes file = SaveBitmap(source);
  const std::vector<Chunk> chunks = Chunks(file);
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // The width 300 is 1 × 256 + 44. The 8 and 2 behind the height are bit depth and colour type
  // RGB, and the zeros are compression, filter and interlace.
  EXPECT_EQ(chunks[0].data, (Bytes{0, 0, 1, 44, 0, 0, 0, 250, 8, 2, 0, 0, 0}));

  // IDAT: chunks of exactly 65535 bytes and a shorter, non-empty last one.
  Bytes stream;
  std::size_t idats = 0;
  // Skips the IHDR in front and the IEND at the end; the check of the types above guarantees that
  // only IDAT chunks lie between.
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    ++idats;
    const bool last = i + 2 == chunks.size();
    if (last) {
      EXPECT_GT(chunks[i].data.size(), 0u);
      EXPECT_LT(chunks[i].data.size(), 65535u);
    } else {
      EXPECT_EQ(chunks[i].data.size(), 65535u);
    }
    stream.insert(stream.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  // The rows are 250 × 901 = 225 250 bytes of noise, more than three chunks of 65535 hold, so at
  // least four are needed.
  EXPECT_GE(idats, 4u);
  EXPECT_TRUE(chunks.back().data.empty());

  // Every row Sub filtered, and the stream is exactly zlib's level-7 deflate
  // (window 15, memory level 8, default strategy) of those rows.
  const Bytes raw = Inflate(stream);
  // One filter byte and 300 × 3 samples make a row of 901 bytes.
  ASSERT_EQ(raw.size(), 250u * (1 + 900));
  for (std::size_t y = 0; y < 250; ++y) EXPECT_EQ(raw[y * 901], 1) << y;
  z_stream s{};
  // The comparison stream is made by the zlib in use, not stored in the test, so another zlib
  // version changes both sides together. A single call can match only while the rows fit one
  // deflate chunk; a picture beyond that size is cut and gives other bytes.
  ASSERT_EQ(deflateInit2(&s, 7, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes expected(deflateBound(&s, static_cast<uLong>(raw.size())));
  s.next_in = const_cast<Bytef*>(raw.data());
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = expected.data();
  s.avail_out = static_cast<uInt>(expected.size());
  ASSERT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  expected.resize(s.total_out);
  deflateEnd(&s);
  EXPECT_TRUE(stream == expected);

  // Sub: each byte minus the byte three to its left.
  const std::uint8_t* top = source.ScanLine(0);
  // The file begins a pixel with red, which the bitmap stores last of its three bytes. The first
  // pixel has nothing to its left and stays as it is; for the second, red minus red is taken
  // modulo 256.
  EXPECT_EQ(raw[1], top[2]);
  EXPECT_EQ(raw[4], static_cast<std::uint8_t>(top[5] - top[2]));

  ExpectSamePixels(Decode(file), source, "re-decoded");
}

// A 256-colour palette file comes back as colour type 3, depth 8, with the
// same 768-byte PLTE and every pixel's index.
TEST(PngWrite, PaletteKeepsItsTableAndIndices) {
  Bytes plte;
  for (int i = 0; i < 256; ++i) plte.insert(plte.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                                         static_cast<std::uint8_t>((i * 7) & 255)});
  // Three rows of 17 indices, (31x + 5y) modulo 256: row 1 begins with 5 and 36, which the Sub
  // filter turns into 5 and 31.
  std::vector<Bytes> rows(3, Bytes(17));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 17; ++x)
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = static_cast<std::uint8_t>((x * 31 + y * 5) & 255);
  const WorkingBitmap source = Decode(Png({Ihdr(17, 3, 8, 3), {"PLTE", plte}, Idat(rows), kIend}));
  ASSERT_EQ(source.BitsPerPixel(), 8);
  const Bytes file = SaveBitmap(source);
  const std::vector<Chunk> chunks = Chunks(file);
  EXPECT_EQ(Types(chunks), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}));
  EXPECT_EQ(chunks[0].data[8], 8);
  EXPECT_EQ(chunks[0].data[9], 3);
  EXPECT_EQ(chunks[1].data, plte);
  // The picture is small enough for one IDAT chunk, so its data are the whole stream.
  const Bytes raw = Inflate(chunks[2].data);
  ASSERT_EQ(raw.size(), 3u * 18);
  EXPECT_EQ(raw[18 + 1], rows[1][0]) << "indices taken unchanged (Sub: first byte minus 0)";
  EXPECT_EQ(raw[18 + 2], static_cast<std::uint8_t>(rows[1][1] - rows[1][0]));
  const WorkingBitmap back = Decode(file);
  EXPECT_EQ(back.ColorTable(), source.ColorTable());
  EXPECT_EQ(Digest(back), Digest(source));
}

TEST(PngWrite, ShortTablesAreFilledWithBlack) {
  for (int bits : {1, 4, 8}) {
    WorkingBitmap b;
    b.Create(13, 2, bits);
    // Only one colour is given; the file must still hold 2, 16 or 256 entries, that is 3 << bits
    // bytes: 6, 48 or 768.
    b.SetColorTable({MakeColor(9, 8, 7)});
    // Set pixel bits past the width, as a BMP's padding may have them.
    std::fill(b.Bits(), b.Bits() + b.ImageSize(), std::uint8_t{0xFF});
    b.SetIndex(b.ScanLine(0), 0, 0);
    const std::vector<Chunk> chunks = Chunks(SaveBitmap(b));
    EXPECT_EQ(chunks[0].data[8], bits);
    ASSERT_EQ(chunks[1].data.size(), 3u << bits) << bits;
    EXPECT_EQ(chunks[1].data[0], 9);
    EXPECT_TRUE(std::all_of(chunks[1].data.begin() + 3, chunks[1].data.end(), [](std::uint8_t v) { return v == 0; }));
    Bytes raw = Inflate(chunks[2].data);
    const std::size_t rowBytes = (13 * static_cast<std::size_t>(bits) + 7) / 8;
    // The last row of the file is the bottom row of the picture, whose bits were all set,
    // including those past the width. The byte in front of it is its filter type.
    std::uint8_t* last = raw.data() + raw.size() - rowBytes;
    // The row above is passed as zeros, which is enough for the Sub filter because it looks only
    // to the left.
    ASSERT_TRUE(UnfilterPngRow(last[-1], last, Bytes(rowBytes).data(), rowBytes, 1));
    // The mask covers the unused low bits of the last byte. At 1 bit, 13 pixels leave 3 bits free
    // and the mask is 7; at 4 bits, 52 bits leave 4 and it is 15; at 8 bits nothing is left over
    // and the mask is 0.
    EXPECT_EQ(last[rowBytes - 1] & ((1 << ((8 - 13 * bits % 8) % 8)) - 1), 0) << "padding bits written as 0";
  }
}

TEST(PngWrite, TransparentKeyBecomesTrns) {
  // 24 bits: six bytes, 16-bit big-endian values.
  WorkingBitmap rgb = test::Uniform24(2, 2, MakeColor(1, 2, 3));
  // The key is a colour that no pixel of the picture has; it is written all the same.
  rgb.SetTransparentKey(MakeColor(0x10, 0x20, 0x30));
  std::vector<Chunk> c = Chunks(SaveBitmap(rgb));
  EXPECT_EQ(Types(c), (std::vector<std::string>{"IHDR", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(c[1].data, (Bytes{0, 0x10, 0, 0x20, 0, 0x30}));

  // Palette: k bytes 255 and a 0 for the first entry equal to the key.
  WorkingBitmap pal;
  pal.Create(2, 2, 4);
  // Entries 1 and 3 have the same colour, so the key's colour alone does not say which one is
  // meant.
  pal.SetColorTable({MakeColor(1, 1, 1), MakeColor(5, 5, 5), MakeColor(7, 7, 7), MakeColor(5, 5, 5)});
  pal.SetTransparentKey(MakeColor(5, 5, 5));
  c = Chunks(SaveBitmap(pal));
  EXPECT_EQ(Types(c), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  // The list ends at the marked entry, since entries beyond the end of tRNS are opaque.
  EXPECT_EQ(c[2].data, (Bytes{255, 0}));

  // A key that names its entry marks that one, not the first of its colour.
  pal.SetTransparentKey(MakeColor(5, 5, 5), 3);
  EXPECT_EQ(Chunks(SaveBitmap(pal))[2].data, (Bytes{255, 255, 255, 0}));

  // A key that is no palette colour marks nothing and writes no tRNS; nor
  // does one whose entry holds another colour, or lies beyond the palette.
  for (const auto& [key, index] : {std::pair{MakeColor(6, 6, 6), std::optional<int>()},
                                   std::pair{MakeColor(5, 5, 5), std::optional<int>(2)},
                                   std::pair{PixelColor{0}, std::optional<int>(16)}}) {
    // A given entry is taken at its word: 2 holds another colour, and the writer does not fall
    // back to entry 1, which would match. Entry 16 lies just past a 4-bit palette, even though
    // black itself occurs in the filled part.
    pal.SetTransparentKey(key, index);
    EXPECT_EQ(Types(Chunks(SaveBitmap(pal))), (std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}))
        << key << " " << index.value_or(-1);
  }
  // Nor does a picture without a key.
  EXPECT_EQ(Types(Chunks(SaveBitmap(test::Uniform24(1, 1, 0)))), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

// A palette file with one fully transparent entry keeps its palette and writes
// the entry back; the round trip through the working bitmap loses nothing.
TEST(PngWrite, SingleTransparentEntrySurvivesARoundTrip) {
  const Bytes source = Png({Ihdr(3, 1, 8, 3), {"PLTE", {10, 10, 10, 20, 20, 20, 30, 30, 30}}, {"tRNS", {255, 255, 0}},
                            Idat({{0, 1, 2}}), kIend});
  WorkingBitmap b = Decode(source);
  EXPECT_EQ(b.TransparentKey(), MakeColor(30, 30, 30));
  PngPicture out;
  // Taking the bitmap over must carry the key and its entry along, as the tRNS below is written
  // from them.
  out.Assign(std::move(b));
  EXPECT_EQ(b.Width(), 0) << "the moved-from bitmap is left empty";
  const std::vector<Chunk> c = Chunks(Save(out));
  EXPECT_EQ(Types(c), (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  EXPECT_EQ(c[2].data, (Bytes{255, 255, 0}));
  // The three colours of the source become a full table of 256 entries, 768 bytes, so the file is
  // not a byte copy of its source although it shows the same.
  EXPECT_EQ(c[1].data.size(), 768u);
  const WorkingBitmap back = Decode(Save(out));
  EXPECT_EQ(back.TransparentKey(), MakeColor(30, 30, 30));
  ExpectSamePixels(back, Decode(source), "round trip");
}

// Small files, one for each way in which transparency reached the wrong pixels
// when written: how the picture is read, the tRNS written (none: no chunk),
// the colours of the top row where they matter, and the round trip as for the
// suite.
TEST(PngWrite, TransparencyStaysOnItsPixels) {
  // Splits samples into high and low byte, the order in which PNG stores 16-bit samples and tRNS
  // values.
  auto be16 = [](std::initializer_list<unsigned> samples) {
    Bytes b;
    for (unsigned v : samples) b.insert(b.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    return b;
  };
  // Entries 0 and 2 are both white. If the key were found again by colour, the opaque entry 0
  // would be marked in place of entry 2.
  const Chunk white{"PLTE", {255, 255, 255, 9, 9, 9, 255, 255, 255}};
  const struct {
    const char* name;
    Bytes file;
    PngTransparency kind;
    // No value means that the written file must have no tRNS chunk at all, which is not the same
    // as an empty one.
    std::optional<Bytes> trns;
    // Where an opaque pixel would land on the key's colour it is moved by one level. With key
    // 0x3434, 0x3400 lies below it and becomes 0x33, 0x34FF lies above and becomes 0x35. At the
    // top there is no room: when gamma sends key 254 and pixel 255 both to 255, the pixel goes
    // down to 254. An empty list leaves the colours unchecked here.
    std::vector<PixelColor> top = {};
  } cases[] = {
      {"palette: the one entry below 255 is half transparent",
       Png({Ihdr(3, 1, 8, 3), {"PLTE", {0, 0, 0, 200, 100, 50, 9, 9, 9}}, {"tRNS", {255, 128}}, Idat({{0, 1, 2}}), kIend}),
       PngTransparency::Alpha, std::nullopt, {0, MakeColor(100, 50, 25), MakeColor(9, 9, 9)}},
      {"palette: the transparent entry's colour is an earlier, opaque entry's too",
       Png({Ihdr(3, 1, 8, 3), white, {"tRNS", {255, 255, 0}}, Idat({{0, 1, 2}}), kIend}), PngTransparency::SingleColor,
       Bytes{255, 255, 0}},
      {"palette: gamma gives two entries one colour",
       Png({Ihdr(2, 1, 8, 3), Gama(100000), {"PLTE", {254, 254, 254, 255, 255, 255}}, {"tRNS", {255, 0}},
            Idat({{0, 1}}), kIend}),
       PngTransparency::SingleColor, Bytes{255, 0}},
      {"palette: the transparent entry lies beyond PLTE",
       Png({Ihdr(4, 1, 2, 3), {"PLTE", {0, 0, 0, 255, 255, 255}}, {"tRNS", {255, 255, 255, 0}}, Idat({{0b00011011}}),
            kIend}),
       PngTransparency::SingleColor, Bytes{255, 255, 255, 0}},
      {"gray 2: steep gamma gives three levels one colour",
       Png({Ihdr(4, 1, 2, 0), Gama(1), {"tRNS", {0, 1}}, Idat({{0b00011011}}), kIend}), PngTransparency::SingleColor,
       Bytes{255, 255, 255, 255, 255, 0}},
      {"gray 16: a key between two 8-bit levels",
       Png({Ihdr(4, 1, 16, 0), {"tRNS", be16({0x1234})}, Idat({be16({0x1234, 0x1200, 0x12FF, 0x3434})}), kIend}),
       PngTransparency::None, std::nullopt},
      {"rgb 16: a key with one channel between two levels",
       Png({Ihdr(3, 1, 16, 2), {"tRNS", be16({0x5656, 0x1234, 0x7878})},
            Idat({be16({0x5656, 0x1234, 0x7878, 0x5656, 0x1200, 0x7878, 0x56FF, 0x12FF, 0x7800})}), kIend}),
       PngTransparency::None, std::nullopt},
      {"gray 16: a widened key, and other samples of its level",
       Png({Ihdr(4, 1, 16, 0), {"tRNS", be16({0x3434})}, Idat({be16({0x3434, 0x3400, 0x34FF, 0x3535})}), kIend}),
       PngTransparency::SingleColor, Bytes{0, 0x34, 0, 0x34, 0, 0x34},
       {test::Gray(0x34), test::Gray(0x33), test::Gray(0x35), test::Gray(0x35)}},
      {"rgb 16: a widened key, and other samples of its colour",
       Png({Ihdr(3, 1, 16, 2), {"tRNS", be16({0x3434, 0x5656, 0x7878})},
            Idat({be16({0x3434, 0x5656, 0x7878, 0x3412, 0x5656, 0x7878, 0x3434, 0x56FF, 0x7800})}), kIend}),
       PngTransparency::SingleColor, Bytes{0, 0x34, 0, 0x56, 0, 0x78},
       {MakeColor(0x34, 0x56, 0x78), MakeColor(0x33, 0x56, 0x78), MakeColor(0x34, 0x57, 0x77)}},
      {"rgb: gamma gives an opaque pixel the key's colour",
       Png({Ihdr(2, 1, 8, 2), Gama(100000), {"tRNS", {0, 255, 0, 255, 0, 255}}, Idat({{255, 255, 255, 254, 254, 254}}),
            kIend}),
       PngTransparency::SingleColor, Bytes{0, 255, 0, 255, 0, 255}, {test::Gray(255), test::Gray(254)}},
      {"gray: gamma gives the key and a brighter pixel the top level",
       Png({Ihdr(3, 1, 8, 0), Gama(100000), {"tRNS", {0, 254}}, Idat({{254, 255, 253}}), kIend}),
       PngTransparency::SingleColor, Bytes{0, 255, 0, 255, 0, 255},
       {test::Gray(255), test::Gray(254), test::Gray(254)}},
  };
  for (const auto& c : cases) {
    const PngPicture p = Load(c.file);
    EXPECT_EQ(p.Transparency(), c.kind) << c.name;
    for (std::size_t x = 0; x < c.top.size(); ++x)
      EXPECT_EQ(p.Bitmap().GetPixel(static_cast<int>(x), 0), c.top[x]) << c.name << " at " << x;
    std::optional<Bytes> trns;
    // The helper makes the round trip and its opacity checks and returns the written file, so the
    // tRNS inspected here is from the very file that was checked.
    for (const Chunk& chunk : Chunks(ExpectTransparencyKept(c.file, c.name)))
      if (chunk.type == "tRNS") trns = chunk.data;
    EXPECT_EQ(trns, c.trns) << c.name;
  }
}

// A picture with alpha keeps it: colour type 6, the colours divided by their
// alpha again exactly as the BMP writer does, so reading the file gives the
// picture back.
// A pHYs chunk in metres before the image data is the picture's resolution,
// and the picture's resolution is written back as exactly that pHYs chunk;
// a picture without one gets none.
TEST(PngWrite, DensityComesFromPhysAndGoesBackIntoIt) {
  const Bytes row = {0, 1, 2, 3};
  // Nine bytes: pixels per unit across, pixels per unit down, and the unit, where 1 is the metre.
  const auto phys = [](std::uint32_t x, std::uint32_t y, std::uint8_t unit) {
    Bytes d;
    PutBe32(d, x);
    PutBe32(d, y);
    d.push_back(unit);
    return Chunk{"pHYs", d};
  };
  const struct {
    const char* name;
    std::vector<Chunk> chunks;
    // Signed, as the bitmap keeps them. That explains the upper limit: 0x7FFFFFFF still fits,
    // 0x80000000 does not. One unusable axis makes both zero, as the case with 0 and 3780 shows.
    std::int32_t x, y;
  } cases[] = {
      {"metres", {Ihdr(1, 1, 8, 2), phys(2835, 3780, 1), Idat({row}), kIend}, 2835, 3780},
      {"largest", {Ihdr(1, 1, 8, 2), phys(0x7FFFFFFF, 1, 1), Idat({row}), kIend}, 0x7FFFFFFF, 1},
      {"aspect ratio only", {Ihdr(1, 1, 8, 2), phys(2835, 3780, 0), Idat({row}), kIend}, 0, 0},
      {"unknown unit", {Ihdr(1, 1, 8, 2), phys(2835, 3780, 2), Idat({row}), kIend}, 0, 0},
      {"zero", {Ihdr(1, 1, 8, 2), phys(0, 3780, 1), Idat({row}), kIend}, 0, 0},
      {"beyond 2^31 - 1", {Ihdr(1, 1, 8, 2), phys(0x80000000u, 3780, 1), Idat({row}), kIend}, 0, 0},
      {"one byte short", {Ihdr(1, 1, 8, 2), {"pHYs", Bytes(8, 1)}, Idat({row}), kIend}, 0, 0},
      {"after the image data", {Ihdr(1, 1, 8, 2), Idat({row}), phys(2835, 3780, 1), kIend}, 0, 0},
      {"none", {Ihdr(1, 1, 8, 2), Idat({row}), kIend}, 0, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const WorkingBitmap b = Decode(Png(k.chunks));
    EXPECT_EQ(b.XPelsPerMeter(), k.x);
    EXPECT_EQ(b.YPelsPerMeter(), k.y);
    std::vector<std::string> types;
    Bytes written;
    // The bitmap is written through a second picture, so the resolution has to survive in the
    // working bitmap; nothing else connects the two files.
    for (const Chunk& c : Chunks(SaveBitmap(b))) {
      types.push_back(c.type);
      if (c.type == "pHYs") written = c.data;
    }
    if (k.x > 0) {
      EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "pHYs", "IDAT", "IEND"}));
      // Compared as bytes, so both values and the unit must come back exactly, without a detour
      // through dots per inch.
      EXPECT_EQ(written, phys(static_cast<std::uint32_t>(k.x), static_cast<std::uint32_t>(k.y), 1).data);
    } else {
      EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    }
  }
}

TEST(PngWrite, AlphaIsKeptUnpremultiplied) {
  // The conversion wraps modulo 256, as the Sub filter does: -199 becomes 57.
  const auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"RGBA", Png({Ihdr(3, 1, 8, 6), Idat({{200, 100, 50, 128, 9, 9, 9, 0, 1, 2, 3, 255}}), kIend})},
      {"palette with partial alpha",
       Png({Ihdr(3, 1, 8, 3), {"PLTE", {200, 100, 50, 9, 9, 9, 1, 2, 3}}, {"tRNS", {128, 0}}, Idat({{0, 1, 2}}), kIend})},
  };
  for (const auto& k : cases) {
    const WorkingBitmap a = Decode(k.file);
    ASSERT_TRUE(a.PremultipliedAlpha()) << k.name;
    const Bytes saved = SaveBitmap(a);
    const std::vector<Chunk> c = Chunks(saved);
    EXPECT_EQ(c[0].data[8], 8) << k.name;
    EXPECT_EQ(c[0].data[9], 6) << k.name;
    // Red 200 at alpha 128 was stored as 100, and 100 × 255 / 128 = 199.2 gives 199, so one level
    // is lost on the way. Green returns as 100 and blue as 50. The second pixel is fully
    // transparent and zero, hence the negative differences; the third is then measured against
    // zeros and appears unchanged.
    EXPECT_EQ(Inflate(c[1].data), (Bytes{1, 199, 100, 50, 128, u8(-199), u8(-100), u8(-50), u8(-128), 1, 2, 3, 255}))
        << k.name;
    // The conversion works in place, so it gets a copy; the original is still needed for the last
    // comparison.
    WorkingBitmap bmpForm = a;
    UnpremultiplyAlpha(bmpForm);
    const std::uint8_t* p = bmpForm.ScanLine(0);
    EXPECT_EQ((Bytes{p[2], p[1], p[0], p[3]}), (Bytes{199, 100, 50, 128})) << k.name;
    const WorkingBitmap back = Decode(saved);
    // The loss happens once only: 199 at alpha 128 composites to (128 × 199 + 127) div 255 = 100
    // again, so the premultiplied bytes are the same after writing and reading.
    EXPECT_EQ(Bytes(back.ScanLine(0), back.ScanLine(0) + 12), Bytes(a.ScanLine(0), a.ScanLine(0) + 12)) << k.name;
  }
}

TEST(PngWrite, OtherLayoutsGoThroughPixelReads) {
  // 16 bits and 32 bits with masks: what GetPixel returns.
  for (int bits : {16, 32}) {
    WorkingBitmap b;
    b.Create(3, 2, bits);
    // These masks put the colours in the upper three bytes and leave the lowest unused, so copying
    // the bytes in their usual places would give wrong colours.
    if (bits == 32) b.SetMasks(BitFieldMasks{0x0000FF00u, 0x00FF0000u, 0xFF000000u});
    b.SetPixel(0, 0, MakeColor(200, 100, 50));
    b.SetPixel(2, 1, MakeColor(255, 255, 255));
    // Compared with the bitmap's own pixels and not with the colours set above, because 16 bits
    // cannot hold 200, 100, 50 exactly.
    ExpectSamePixels(Decode(SaveBitmap(b)), b, std::to_string(bits) + " bits");
  }
  // 8-bit gray read as 24 bits is written as RGB.
  const Bytes gray = Png({Ihdr(2, 1, 8, 0), Idat({{0, 77}}), kIend});
  const std::vector<Chunk> c = Chunks(SaveBitmap(Decode(gray)));
  EXPECT_EQ(c[0].data[8], 8);
  // Colour type 2: the picture was widened to 24 bits on reading, and the writer does not look for
  // gray in it.
  EXPECT_EQ(c[0].data[9], 2);
}

TEST(PngWrite, FilesAreWrittenAtomically) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("out.png"));
  PngPicture p;
  EXPECT_THROW(p.SaveToFile(path), ImageFormatError) << "an empty picture";
  // The refusal must come before anything appears on the disk, not even an empty file.
  EXPECT_FALSE(QFile::exists(path));

  const WorkingBitmap source = Noise24(40, 30);
  p.Assign(source);
  EXPECT_EQ(source.Width(), 40) << "a copy leaves the source alone";
  p.SaveToFile(path);
  PngPicture back;
  back.LoadFromFile(path);
  ExpectSamePixels(back.Bitmap(), source, "file round trip");
  // Saving over the picture's own source works; a missing folder fails cleanly.
  back.SaveToFile(path);
  // A path that cannot be written or read is an ImageIoError, while the empty picture above is an
  // ImageFormatError; callers can tell the two apart.
  EXPECT_THROW(p.SaveToFile(dir.filePath(QStringLiteral("missing/out.png"))), ImageIoError);
  EXPECT_THROW(back.LoadFromFile(dir.filePath(QStringLiteral("none.png"))), ImageIoError);
}

TEST(PngPicture, AssignCopiesOrTakesOver) {
  // Const, so that the assignment below can only be the copying one.
  const PngPicture p = Load(GoodFile());
  WorkingBitmap copy;
  copy.Assign(p);
  EXPECT_EQ(p.Width(), 2) << "the source keeps its picture";
  EXPECT_EQ(copy.GetPixel(0, 0), MakeColor(1, 2, 3));
  PngPicture q = Load(GoodFile());
  WorkingBitmap taken;
  taken.Assign(std::move(q));
  EXPECT_EQ(taken.GetPixel(1, 1), MakeColor(10, 11, 12));
  // A picture that was taken over is empty but still usable: its width and its bitmap can be asked
  // for.
  EXPECT_EQ(q.Width(), 0);
  EXPECT_EQ(q.Bitmap().ImageSize(), 0u);
}

// --- the row filters ------------------------------------------------------------------

TEST(PngFilters, UnfilterGoldenRows) {
  // Expected rows from the separate decoder in make_expected.py; the Paeth
  // rows pick each of left, above and upper-left somewhere.
  const Bytes prev = {85, 229, 205, 142, 70, 220, 142, 212};
  const Bytes filtered = {183, 194, 118, 77, 42, 90, 77, 118};
  const struct {
    std::uint8_t type;
    std::size_t bpp;
    Bytes expected;
  } cases[] = {
      {0, 1, filtered},
      {1, 1, {183, 121, 239, 60, 102, 192, 13, 131}},
      {1, 3, {183, 194, 118, 4, 236, 208, 81, 98}},
      {2, 3, {12, 167, 67, 219, 112, 54, 219, 74}},
      {3, 1, {225, 165, 47, 171, 162, 25, 160, 48}},
      {3, 3, {225, 52, 220, 4, 103, 54, 150, 19}},
      {4, 1, {12, 23, 141, 218, 184, 54, 131, 74}},
      {4, 3, {12, 167, 67, 162, 112, 157, 239, 74}},
  };
  // The sums wrap at 256. Type 1 with one byte per pixel gives 183 + 194 = 377, so 121 in second
  // place. Type 3 begins with 183 + 85 div 2 = 225, and type 4 with 183 + 85 = 268, so 12, as
  // nothing lies to the left.
  for (const auto& c : cases) {
    // Unfiltering works in place, so every case starts from a fresh copy.
    Bytes row = filtered;
    ASSERT_TRUE(UnfilterPngRow(c.type, row.data(), prev.data(), row.size(), c.bpp));
    EXPECT_EQ(row, c.expected) << "type " << int{c.type} << " bpp " << c.bpp;
  }
  Bytes row = filtered;
  // An unknown type is reported by the return value, and the row must be left as it was.
  EXPECT_FALSE(UnfilterPngRow(5, row.data(), prev.data(), row.size(), 1));
  EXPECT_EQ(row, filtered);

  // The one-pass form for 8-bit RGB: the same row, and its pixels reordered.
  Bytes rgb(filtered.begin(), filtered.begin() + 6);
  Bytes bgr(6);
  UnfilterSubRgbToBgr(rgb.data(), 2, bgr.data());
  // The source row is unfiltered in place as well, because the next row of the file may need it as
  // the row above.
  EXPECT_EQ(rgb, (Bytes{183, 194, 118, 4, 236, 208}));
  EXPECT_EQ(bgr, (Bytes{118, 194, 183, 208, 236, 4}));

  Bytes sub(8);
  const Bytes plain = {183, 194, 118, 4, 236, 208, 81, 98};
  // The opposite direction, into a separate buffer: the differences need the original bytes to the
  // left, as in 4 - 183 = -179, so 77. Its input is the expected row of type 1 with 3 bytes per
  // pixel, so the two functions are shown to undo each other.
  SubFilterPngRow(plain.data(), sub.data(), sub.size(), 3);
  EXPECT_EQ(sub, filtered);
}

}  // namespace
}  // namespace velmora
