#include "core/bitmap/BmpFile.h"

#include "core/support/MemoryBudget.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/FileIO.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>

namespace velmora {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;
constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kMaskBytes = 12;

enum Compression : std::uint32_t { kNone = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3 };

// The first read of a file: its headers and colour table, nearly always.
constexpr qint64 kHeadReadBytes = 64 * 1024;

std::uint16_t U16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t U32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t I32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(U32(p)); }

bool SupportedDepth(unsigned bits) noexcept {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The header fields that decide the picture, whichever header the file has.
struct BmpHeader {
  std::uint32_t headerSize = 0;
  bool core = false;
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: rows stored top row first
  unsigned planes = 0;
  unsigned bits = 0;
  std::uint32_t compression = kNone;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t colorsUsed = 0;
};

// Expands RLE8 or RLE4 data into a 32-bit picture that was created zero-filled
// with rows bottom-up; pixels the data never reach stay black with the fourth
// byte 0.
//
// Hostile data cannot write outside the picture or loop: every code consumes
// at least two bytes of the finite input, a run or absolute block that goes
// beyond the right edge is cut at the edge (the rest of that row stays as it
// is until an end-of-line code), and a delta or end-of-line that leaves the
// top row behind ends the expansion, as does the end-of-bitmap code or the
// end of the data. A code cut off by the end of the data reads its missing
// bytes as 0, like the pixel bytes of an uncompressed file that stops short.
//
// Returns false when the data ran out before the codes reached the end of the
// top row (nor said end of bitmap): the rest of the picture is filled in.
// Index → the four stored bytes (blue, green, red, 0); indices beyond the
// table show black, as in an indexed picture.
std::array<std::uint32_t, 256> RleColors(const std::vector<PixelColor>& table) {
  std::array<std::uint32_t, 256> bgr0{};
  for (std::size_t k = 0; k < table.size() && k < bgr0.size(); ++k) {
    const PixelColor c = table[k];
    bgr0[k] = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);  // little-endian B, G, R, 0
  }
  return bgr0;
}

// Where the expansion stands: the next code, the column, the line counted
// from the bottom (the stored order), and whether the end-of-bitmap code
// came.
struct RleCursor {
  std::size_t i = 0;
  std::int64_t x = 0;
  std::int64_t line = 0;
  bool ended = false;
};

// Expands the codes of the cursor's line into `row` (none: only walks them)
// until a code leaves the line, the end-of-bitmap code comes or the data
// end. A line's pixels depend only on the codes met while on it and the
// column it was entered at, so lines can be expanded one by one.
void ExpandRleLine(std::span<const std::uint8_t> in, bool rle4, const std::array<std::uint32_t, 256>& bgr0,
                   std::int64_t width, RleCursor& c, std::uint8_t* row) {
  const std::size_t size = in.size();
  auto byte = [&](std::size_t i) -> std::uint8_t { return i < size ? in[i] : std::uint8_t{0}; };
  auto put = [&](unsigned index) {
    if (c.x < width && row) std::memcpy(row + 4 * static_cast<std::size_t>(c.x), &bgr0[index], 4);
    ++c.x;
  };
  const std::int64_t line = c.line;
  while (c.line == line && !c.ended && c.i < size) {
    const unsigned count = byte(c.i);
    const unsigned value = byte(c.i + 1);
    c.i += 2;
    if (count > 0) {  // a run of `count` pixels
      if (rle4) {
        const unsigned hi = value >> 4, lo = value & 0x0F;
        for (unsigned k = 0; k < count && c.x < width; ++k) put((k & 1) ? lo : hi);
      } else {
        for (unsigned k = 0; k < count && c.x < width; ++k) put(value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        c.x = 0;
        ++c.line;
        break;
      case 1:  // end of bitmap
        c.ended = true;
        break;
      case 2:  // delta: right and up
        c.x = std::min<std::int64_t>(c.x + byte(c.i), width);  // any column past the edge is the same
        c.line += byte(c.i + 1);
        c.i += 2;
        break;
      default: {  // absolute block of `value` pixels, padded to a 16-bit boundary
        const std::size_t bytes = rle4 ? (value + 1) / 2 : value;
        for (unsigned k = 0; k < value && c.x < width; ++k) {
          if (rle4) {
            const std::uint8_t b = byte(c.i + k / 2);
            put((k & 1) ? (b & 0x0Fu) : (b >> 4));
          } else {
            put(byte(c.i + k));
          }
        }
        c.i += bytes + (bytes & 1);
        break;
      }
    }
  }
}

// Whether the codes reached the end of the top row, or said end of bitmap.
bool RleComplete(const RleCursor& c, std::int64_t width, std::int64_t height) {
  return c.ended || c.line >= height || (c.line == height - 1 && c.x >= width);
}

// Expands RLE8 or RLE4 data into a 32-bit picture that was created zero-filled
// with rows bottom-up; pixels the data never reach stay black with the fourth
// byte 0.
//
// Hostile data cannot write outside the picture or loop: every code consumes
// at least two bytes of the finite input, a run or absolute block that goes
// beyond the right edge is cut at the edge (the rest of that row stays as it
// is until an end-of-line code), and a delta or end-of-line that leaves the
// top row behind ends the expansion, as does the end-of-bitmap code or the
// end of the data. A code cut off by the end of the data reads its missing
// bytes as 0, like the pixel bytes of an uncompressed file that stops short.
//
// Returns false when the data ran out before the codes reached the end of the
// top row (nor said end of bitmap): the rest of the picture is filled in.
RleCursor ExpandRle(std::span<const std::uint8_t> in, bool rle4, const std::vector<PixelColor>& table,
                    WorkingBitmap& out) {
  const std::int64_t width = out.Width();
  const std::int64_t height = out.Height();
  const std::array<std::uint32_t, 256> bgr0 = RleColors(table);
  RleCursor c;
  while (c.line < height && !c.ended && c.i < in.size())
    ExpandRleLine(in, rle4, bgr0, width, c, out.Bits() + static_cast<std::size_t>(c.line) * out.Stride());
  return c;
}

}  // namespace

namespace {

// Copies n bytes of the file from `offset` into `to`; offset + n never
// exceeds the file's size.
using PixelSource = std::function<void(std::uint64_t offset, std::uint8_t* to, std::size_t n)>;

QString TooLargeForBmp(std::uint64_t width, std::uint64_t height, int bits) {
  return InLanguage("en bild på %1 × %2 pixlar med %3 bitar är för stor för en BMP-fil", "picture of %1 × %2 pixels at %3 bits is too large for a BMP file").arg(width).arg(height).arg(bits);
}

// What the headers of a BMP file say, checked: everything up to the pixel data.
struct BmpLayout {
  BmpHeader h;
  std::uint64_t width = 0;
  std::uint64_t height = 0;  // |height|
  bool empty = true;
  bool rle = false;
  std::uint64_t storedBytes = 0;  // stride × height in the file's own layout
  std::optional<BitFieldMasks> masks;
  std::uint64_t tablePos = 0;
  std::size_t entries = 0;
  std::size_t entryBytes = 4;
  std::uint64_t pixelPos = 0;  // right after the colour table
  // The picture that reading gives: run-length files expand to 32 bits.
  int PictureBits() const noexcept { return rle ? 32 : static_cast<int>(h.bits); }
  // Bytes of the file that are the pixel data: as many as the image size
  // field says (the rows' size for uncompressed files), as far as the file goes.
  std::uint64_t ImageSize() const noexcept {
    return (h.compression == kNone || h.imageSize == 0) ? storedBytes : h.imageSize;
  }
  std::uint64_t PixelBytesIn(std::uint64_t fileSize) const noexcept {
    return std::min<std::uint64_t>(ImageSize(), fileSize - pixelPos);
  }
  // Whether `n` bytes of rows leave pixels out; the last stored row may lack
  // its padding without losing a pixel.
  bool RowsCutShort(std::uint64_t n) const noexcept {
    const std::uint64_t stride = height == 0 ? 0 : storedBytes / height;
    const std::uint64_t rowBytes = (width * h.bits + 7) / 8;
    return n < storedBytes - (stride - rowBytes);
  }
  // Data that stop after `givenRows` whole rows (lines, for run-length data)
  // leave the rest to be filled in: refused when that is more than the
  // bound allows (MissingPixelsWithinBound).
  void RefuseTooMuchMissing(std::uint64_t givenRows, const QString& name) const {
    givenRows = std::min(givenRows, height);
    if (!MissingPixelsWithinBound(givenRows * width, (height - givenRows) * width)) throw TooMuchMissingError(name);
  }
  // Data cut short by the end of the file, or by an image size field that
  // promises fewer bytes than the picture needs.
  ReadGaps ShortDataGaps(std::uint64_t fileSize) const noexcept {
    ReadGaps gaps;
    if (fileSize - pixelPos < ImageSize()) gaps.EndedEarly = true;
    else gaps.DamagedData = true;
    return gaps;
  }
};

// What a parse of the first bytes of a file found: the result, or, when the
// headers, masks, colour table or run-length data reach beyond the bytes it
// was given though the file holds them, how many first bytes of the file it
// needs to find it. A refused file is an ImageFormatError instead.
template <class T>
struct Parsed {
  std::optional<T> found;
  std::uint64_t needBytes = 0;
};

// Reads and checks the headers, masks and colour-table bounds of a file of
// `size` bytes (not 0) whose first bytes are `head`; nothing is allocated.
// Uncompressed rows are bounded by what a BMP file can hold; a picture to
// be held whole (and every run-length one, which is) also by `maxInclPixels`.
Parsed<BmpLayout> ReadLayout(std::span<const std::uint8_t> head, std::uint64_t size, const QString& name,
                             std::uint64_t maxInclPixels = ImageLimits::max_incl_pixels) {
  // Bounds against the file are checked with `size`; a field beyond `head`
  // inside the file is a request for more of it.
  const std::uint8_t* d = head.data();
  auto fail = [&](const QString& problem) { return ImageFormatError(name, problem); };
  auto beyond = [&](std::uint64_t end) { return end > head.size() && end <= size; };
  if (const std::uint64_t end = std::min<std::uint64_t>(size, kFileHeaderBytes + 4); beyond(end)) return {{}, end};

  if (d[0] != 'B' || (size >= 2 && d[1] != 'M')) throw fail(InLanguage("är ingen BMP-fil (signaturen \"BM\" saknas)", "is not a BMP file (no \"BM\" signature)"));
  if (size < kFileHeaderBytes + 4) throw fail(InLanguage("filen tar slut inne i BMP-huvudena", "the file ends inside the BMP headers"));

  BmpLayout l;
  BmpHeader& h = l.h;
  h.headerSize = U32(d + kFileHeaderBytes);
  if (const std::uint64_t end =
          std::min<std::uint64_t>(size, std::uint64_t{kFileHeaderBytes} + std::max(h.headerSize, kCoreHeaderBytes));
      beyond(end))
    return {{}, end};
  const std::uint8_t* hp = d + kFileHeaderBytes;
  if (h.headerSize == kCoreHeaderBytes) {
    if (size < kFileHeaderBytes + kCoreHeaderBytes) throw fail(InLanguage("filen tar slut inne i BMP-huvudena", "the file ends inside the BMP headers"));
    h.core = true;
    h.width = U16(hp + 4);
    h.height = U16(hp + 6);  // always bottom-up
    h.planes = U16(hp + 8);
    h.bits = U16(hp + 10);
  } else if (h.headerSize >= kInfoHeaderBytes) {
    if (size - kFileHeaderBytes < h.headerSize) throw fail(InLanguage("filen tar slut inne i BMP-huvudena", "the file ends inside the BMP headers"));
    h.width = I32(hp + 4);
    h.height = I32(hp + 8);
    h.planes = U16(hp + 12);
    h.bits = U16(hp + 14);
    h.compression = U32(hp + 16);
    h.imageSize = U32(hp + 20);
    h.xPelsPerMeter = I32(hp + 24);
    h.yPelsPerMeter = I32(hp + 28);
    h.colorsUsed = U32(hp + 32);
  } else {
    throw fail(QStringLiteral("BMP header size %1 is not supported").arg(h.headerSize));
  }
  std::uint64_t pos = std::uint64_t{kFileHeaderBytes} + h.headerSize;

  if (h.planes != 1) throw fail(QStringLiteral("BMP planes must be 1, not %1").arg(h.planes));
  if (h.compression > kBitFields) throw fail(QStringLiteral("BMP compression %1 is not supported").arg(h.compression));
  if (!SupportedDepth(h.bits)) throw fail(QStringLiteral("%1 bits per pixel are not supported").arg(h.bits));
  if (h.compression == kBitFields && h.bits != 16 && h.bits != 32)
    throw fail(QStringLiteral("bit-field masks need 16 or 32 bits per pixel, not %1").arg(h.bits));
  l.rle = h.compression == kRle8 || h.compression == kRle4;
  if (h.compression == kRle8 && h.bits != 8)
    throw fail(QStringLiteral("RLE8 data cannot be expanded at %1 bits per pixel").arg(h.bits));
  if (h.compression == kRle4 && h.bits != 4)
    throw fail(QStringLiteral("RLE4 data cannot be expanded at %1 bits per pixel").arg(h.bits));
  if (l.rle && h.height < 0) throw fail(QStringLiteral("run-length data cannot be stored top row first"));
  if (h.width < 0) throw fail(QStringLiteral("negative width %1").arg(h.width));
  if (h.colorsUsed > 256) throw fail(QStringLiteral("%1 colours used are more than 256").arg(h.colorsUsed));

  // The size is proved to fit before anything is allocated; int64 holds
  // |INT_MIN| without overflow.
  l.width = static_cast<std::uint64_t>(h.width);
  l.height = static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
  l.empty = l.width == 0 || l.height == 0;
  const auto pixels = CheckedMul(l.width, l.height);
  if (!pixels || *pixels > (l.rle ? ImageLimits::max_incl_pixels : maxInclPixels))
    throw fail(InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot", "picture of %1 × %2 pixels is larger than this program accepts").arg(l.width).arg(l.height));
  const auto stride = RowStride(l.width, h.bits);
  const auto storedBytes = stride ? CheckedMul(*stride, l.height) : std::nullopt;
  if (!storedBytes) throw fail(QStringLiteral("picture size overflows"));
  l.storedBytes = *storedBytes;

  if (h.compression == kBitFields) {
    // A 40-byte header is followed by the masks; longer headers hold them at
    // bytes 40-51 (version 2 and later). A header between the two has room
    // for only part of them, which no writer produces: refused rather than
    // guessed.
    const std::uint8_t* m = nullptr;
    if (h.headerSize == kInfoHeaderBytes) {
      if (size - pos < kMaskBytes) throw fail(QStringLiteral("the file ends inside the bit-field masks"));
      if (beyond(pos + kMaskBytes)) return {{}, pos + kMaskBytes};
      m = d + pos;
      pos += kMaskBytes;
    } else if (h.headerSize >= kInfoHeaderBytes + kMaskBytes) {
      m = hp + kInfoHeaderBytes;
    } else {
      throw fail(QStringLiteral("a BMP header of %1 bytes cannot hold the bit-field masks").arg(h.headerSize));
    }
    l.masks = BitFieldMasks{U32(m), U32(m + 4), U32(m + 8)};
  }

  l.entries = h.colorsUsed != 0 ? h.colorsUsed : (h.bits <= 8 ? std::size_t{1} << h.bits : 0);
  l.entryBytes = h.core ? 3 : 4;
  if ((size - pos) / l.entryBytes < l.entries) throw fail(QStringLiteral("the file ends inside the colour table"));
  if (beyond(pos + l.entries * l.entryBytes)) return {{}, pos + l.entries * l.entryBytes};
  l.tablePos = pos;
  l.pixelPos = pos + l.entries * l.entryBytes;

  // Every size and offset field of the format is 32 bits, so no BMP file
  // holds rows that would end beyond 4 GiB: a header that claims them is
  // made up, and the picture could not be written back either. Refused here
  // rather than after allocating them. (Run-length data are not the rows;
  // their expanded picture is bounded by the pixel limit.)
  if (!l.rle && l.pixelPos + l.storedBytes > std::numeric_limits<std::uint32_t>::max())
    throw fail(TooLargeForBmp(l.width, l.height, static_cast<int>(h.bits)));
  return {l, 0};
}

// Parses a BMP file of `fileSize` bytes whose first bytes are `head` (all of
// them, or a prefix). Uncompressed pixel rows are fetched through `readPixels`
// straight into the picture, so a large file is never held twice. `gaps`, when
// given, learns whether the pixel data stopped short.
Parsed<WorkingBitmap> ParseBmp(std::span<const std::uint8_t> head, std::uint64_t fileSize,
                               const PixelSource& readPixels, const QString& name, ReadGaps* gaps) {
  WorkingBitmap picture;
  ReadGaps found;
  if (fileSize == 0) {
    if (gaps) *gaps = found;
    return {std::move(picture), 0};
  }
  const std::uint64_t size = fileSize;
  const Parsed<BmpLayout> layout = ReadLayout(head, size, name);
  if (!layout.found) return {{}, layout.needBytes};
  const BmpLayout& l = *layout.found;
  const BmpHeader& h = l.h;
  const std::uint8_t* d = head.data();

  std::vector<PixelColor> table(l.entries);
  for (std::size_t k = 0; k < l.entries; ++k) {
    const std::uint8_t* e = d + l.tablePos + k * l.entryBytes;
    table[k] = MakeColor(e[2], e[1], e[0]);
  }
  const std::uint64_t pos = l.pixelPos;

  const std::uint64_t pixelBytes = l.PixelBytesIn(size);
  const auto stopShort = [&] { found = l.ShortDataGaps(size); };

  // Run-length data are expanded from memory: all of them must be at hand
  // before the picture is allocated.
  if (!l.empty && l.rle && pos + pixelBytes > head.size()) return {{}, pos + pixelBytes};
  // Rows that the file lacks are refused before the picture is made for them.
  if (!l.empty && !l.rle && l.RowsCutShort(std::min(pixelBytes, l.storedBytes)))
    l.RefuseTooMuchMissing(std::min(pixelBytes, l.storedBytes) / (l.storedBytes / l.height), name);
  if (l.empty) {
    picture.Create(0, 0, l.PictureBits(), name);
  } else {
    picture.Create(static_cast<int>(l.width), static_cast<int>(l.height), l.PictureBits(), name);
    if (l.rle) {
      const RleCursor c = ExpandRle(std::span<const std::uint8_t>(d + pos, static_cast<std::size_t>(pixelBytes)),
                                    h.compression == kRle4, table, picture);
      if (!RleComplete(c, static_cast<std::int64_t>(l.width), static_cast<std::int64_t>(l.height))) {
        l.RefuseTooMuchMissing(static_cast<std::uint64_t>(c.line), name);
        stopShort();
      }
    } else {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(pixelBytes, picture.ImageSize()));
      if (n != 0) readPixels(pos, picture.Bits(), n);
      if (l.RowsCutShort(n)) stopShort();
    }
  }

  picture.SetColorTable(std::move(table));
  if (l.rle) {
    picture.SetDisplayFormat(true);
  } else {
    picture.SetMasks(l.masks);
    picture.SetTopDown(h.height < 0 && !l.empty);  // an empty picture has no rows to order
  }
  picture.SetResolution(h.xPelsPerMeter, h.yPelsPerMeter);
  picture.SetCoreFormat(h.core);
  if (gaps) *gaps = found;
  return {std::move(picture), 0};
}

}  // namespace

WorkingBitmap LoadBmpFromMemory(std::span<const std::uint8_t> data, const QString& name, ReadGaps* gaps) {
  Parsed<WorkingBitmap> parsed = ParseBmp(data, data.size(),
                                          [&](std::uint64_t offset, std::uint8_t* to, std::size_t n) {
                                            std::memcpy(to, data.data() + offset, n);
                                          },
                                          name, gaps);
  // The whole file is at hand, so the parser never asks for more of it.
  if (!parsed.found) throw InternalError("LoadBmpFromMemory: the parser asked for more than the whole file");
  return std::move(*parsed.found);
}

bool FitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel) noexcept {
  // The smallest file: the file header, the 12-byte core header, the rows.
  const auto stride = RowStride(width, static_cast<std::uint64_t>(std::max(bitsPerPixel, 1)));
  const auto rows = stride ? CheckedMul(*stride, height) : std::nullopt;
  return rows && *rows <= std::numeric_limits<std::uint32_t>::max() - kFileHeaderBytes - kCoreHeaderBytes;
}

void CheckFitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel, const QString& name) {
  if (!FitsInBmpFile(width, height, bitsPerPixel)) throw ImageFormatError(name, TooLargeForBmp(width, height, bitsPerPixel));
}

std::optional<BmpPictureShape> PeekBmpFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw ImageIoError(path, InLanguage("kan inte öppnas för läsning (%1)", "cannot be opened for reading (%1)").arg(file.errorString()));
  const qint64 fileSize = file.size();
  if (fileSize <= 0) return BmpPictureShape{};
  const QByteArray head = file.read(std::min<qint64>(fileSize, kHeadReadBytes));
  if (head.size() != std::min<qint64>(fileSize, kHeadReadBytes))
    ThrowCannotRead(path, file.errorString());
  const Parsed<BmpLayout> layout = ReadLayout(
      std::span(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())),
      static_cast<std::uint64_t>(fileSize), path);
  if (!layout.found) return std::nullopt;  // headers beyond the first read: loading reads them
  if (layout.found->empty) return BmpPictureShape{};
  return BmpPictureShape{layout.found->width, layout.found->height, layout.found->PictureBits()};
}

namespace {

// One division per (colour, alpha) pair instead of one per byte.
const std::uint8_t* UnpremultiplyTable() {
  static const std::vector<std::uint8_t> lookup = [] {
    std::vector<std::uint8_t> t(256 * 256);
    for (unsigned a = 1; a < 256; ++a) {
      for (unsigned c = 0; c < 256; ++c) {
        // c × 255 / a with halves rounded up. A colour byte above its alpha
        // (a pixel write changed the colour but not the alpha) would come out
        // above 255: it is clamped to 255, the brightest the byte can show.
        const unsigned v = (2 * c * 255 + a) / (2 * a);
        t[a * 256 + c] = static_cast<std::uint8_t>(std::min(v, 255u));
      }
    }
    return t;  // row a = 0 stays 0: a fully transparent pixel becomes black
  }();
  return lookup.data();
}

}  // namespace

void UnpremultiplyRow(std::uint8_t* p, std::size_t width) noexcept {
  const std::uint8_t* lookup = UnpremultiplyTable();
  for (std::size_t k = 0; k < 4 * width; k += 4) {
    const std::uint8_t* t = lookup + 256 * static_cast<std::size_t>(p[k + 3]);
    p[k] = t[p[k]];
    p[k + 1] = t[p[k + 1]];
    p[k + 2] = t[p[k + 2]];
  }
}

void UnpremultiplyAlpha(WorkingBitmap& picture) noexcept {
  if (picture.BitsPerPixel() != 32 || picture.Empty()) return;
  for (int y = 0; y < picture.Height(); ++y)
    UnpremultiplyRow(picture.Bits() + static_cast<std::size_t>(y) * picture.Stride(), static_cast<std::size_t>(picture.Width()));
}

namespace {

// The headers and colour table of a BMP file of `height` rows in the layout
// of `picture` (its own height is not used), ready to be followed by the rows.
std::vector<std::uint8_t> BmpHeaders(const WorkingBitmap& picture, std::uint64_t height, const QString& name) {
  const bool display = picture.DisplayFormat();
  // A picture that was never filled has no depth yet; it is written as an
  // empty 24-bit picture.
  const int bits = picture.BitsPerPixel() != 0 ? picture.BitsPerPixel() : 24;
  const bool masked = !display && picture.Masks().has_value() && (bits == 16 || bits == 32);
  const std::vector<PixelColor>& table = picture.ColorTable();
  const std::uint64_t width = static_cast<std::uint64_t>(picture.Width());
  if (width == 0) height = 0;
  // The core header has 16-bit sizes, no masks and only bottom-up rows; a
  // picture that needs more than that is written with the information header.
  const bool core = picture.CoreFormat() && !masked && !picture.TopDown() && width <= 0xFFFF && height <= 0xFFFF;
  const std::uint64_t indexedEntries = bits <= 8 ? std::uint64_t{1} << bits : 0;
  // Colours used 0 means a full table to every reader, so an indexed picture
  // without a table is written with a full table of black, which is what its
  // pixels show.
  const std::uint64_t n = core || (bits <= 8 && table.empty()) ? indexedEntries
                                                               : std::min<std::uint64_t>(table.size(), 256);

  const std::uint64_t headerSize =
      core ? kCoreHeaderBytes + 3 * n : kInfoHeaderBytes + (masked ? kMaskBytes : 0) + 4 * n;
  const auto imageSize = CheckedMul(RowStride(width, static_cast<std::uint64_t>(bits)).value_or(0), height);
  if (!imageSize || !FitsInBmpFile(width, height, bits) ||
      kFileHeaderBytes + headerSize + *imageSize > std::numeric_limits<std::uint32_t>::max())
    throw ImageFormatError(name, TooLargeForBmp(width, height, bits));
  const std::uint64_t fileSize = kFileHeaderBytes + headerSize + *imageSize;

  std::vector<std::uint8_t> head;
  head.reserve(static_cast<std::size_t>(kFileHeaderBytes + headerSize));
  auto u16 = [&](std::uint32_t v) {
    head.push_back(static_cast<std::uint8_t>(v));
    head.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  auto i32 = [&](std::int32_t v) { u32(static_cast<std::uint32_t>(v)); };

  head.push_back('B');
  head.push_back('M');
  u32(static_cast<std::uint32_t>(fileSize));
  u16(0);
  u16(0);
  u32(static_cast<std::uint32_t>(kFileHeaderBytes + headerSize));

  if (core) {
    u32(kCoreHeaderBytes);
    u16(static_cast<std::uint32_t>(width));
    u16(static_cast<std::uint32_t>(height));
    u16(1);
    u16(static_cast<std::uint32_t>(bits));
    for (std::uint64_t k = 0; k < n; ++k) {
      const PixelColor c = k < table.size() ? table[k] : 0;
      head.push_back(static_cast<std::uint8_t>(c >> 16));
      head.push_back(static_cast<std::uint8_t>(c >> 8));
      head.push_back(static_cast<std::uint8_t>(c));
    }
  } else {
    u32(kInfoHeaderBytes);
    i32(static_cast<std::int32_t>(width));
    i32(picture.TopDown() ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height));
    u16(1);
    u16(static_cast<std::uint32_t>(bits));
    u32(masked ? kBitFields : kNone);
    u32(static_cast<std::uint32_t>(*imageSize));
    i32(display ? 0 : picture.XPelsPerMeter());
    i32(display ? 0 : picture.YPelsPerMeter());
    u32(static_cast<std::uint32_t>(n));
    u32(0);
    if (masked) {
      BitFieldMasks m = *picture.Masks();
      if (m.red == 0 && m.green == 0 && m.blue == 0)
        m = bits == 16 ? BitFieldMasks{0x0000F800u, 0x000007E0u, 0x0000001Fu}
                       : BitFieldMasks{0x00FF0000u, 0x0000FF00u, 0x000000FFu};
      u32(m.red);
      u32(m.green);
      u32(m.blue);
    }
    for (std::uint64_t k = 0; k < n; ++k) {
      const PixelColor c = k < table.size() ? table[k] : 0;
      head.push_back(static_cast<std::uint8_t>(c >> 16));
      head.push_back(static_cast<std::uint8_t>(c >> 8));
      head.push_back(static_cast<std::uint8_t>(c));
      head.push_back(0);
    }
  }
  return head;
}

}  // namespace

void WriteBmp(WorkingBitmap& picture, const ByteSink& sink, const QString& name) {
  const std::vector<std::uint8_t> head = BmpHeaders(picture, static_cast<std::uint64_t>(picture.Height()), name);
  if (picture.BitsPerPixel() == 32 && picture.PremultipliedAlpha()) {
    UnpremultiplyAlpha(picture);
    picture.SetPremultipliedAlpha(false);  // the bytes now hold plain colours
  }
  sink(head);
  if (picture.ImageSize() != 0) sink(std::span<const std::uint8_t>(picture.Bits(), picture.ImageSize()));
}

std::vector<std::uint8_t> SaveBmpToMemory(WorkingBitmap& picture, const QString& name) {
  std::vector<std::uint8_t> out;
  WriteBmp(picture, [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); },
           name);
  return out;
}

void WorkingBitmap::LoadFromFile(const QString& path, ReadGaps* gaps) {
  // The headers and colour table come from a small first read; uncompressed
  // rows are then read straight into the picture, so a large file is held in
  // memory once, not twice. When the headers or run-length data lie beyond
  // that first read, the parser says how much of the file it needs, and
  // exactly that much is read.
  QFile file(path);
  OpenForReading(file, path);
  const qint64 fileSize = file.size();
  QByteArray head;
  bool shrank = false;
  const auto readHead = [&](std::uint64_t bytes) {
    if (bytes > ImageLimits::max_incl_file_bytes) throw ImageIoError(path, InLanguage("är för stor för att läsas", "is too large to read"));
    const qint64 want = static_cast<qint64>(std::min<std::uint64_t>(static_cast<std::uint64_t>(fileSize), bytes));
    if (!file.seek(0)) ThrowCannotRead(path, file.errorString());
    head = file.read(want);
    if (head.size() < 0 || (head.size() != want && file.error() != QFileDevice::NoError))
      ThrowCannotRead(path, file.errorString());
    if (head.size() != want) ThrowShrank(path);
  };
  const PixelSource fromFile = [&](std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    if (offset + n <= static_cast<std::uint64_t>(head.size())) {
      std::memcpy(to, head.constData() + offset, n);
      return;
    }
    if (!file.seek(static_cast<qint64>(offset)))
      ThrowCannotRead(path, file.errorString());
    std::size_t done = 0;
    while (done < n) {
      const qint64 got = file.read(reinterpret_cast<char*>(to) + done, static_cast<qint64>(n - done));
      if (got < 0) ThrowCannotRead(path, file.errorString());
      if (got == 0) {
        shrank = true;  // the file shrank meanwhile: the rest stays 0, as for a short file
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  };
  readHead(static_cast<std::uint64_t>(kHeadReadBytes));
  for (;;) {
    Parsed<WorkingBitmap> parsed =
        ParseBmp(std::span(reinterpret_cast<const std::uint8_t*>(head.constData()), static_cast<std::size_t>(head.size())),
                 static_cast<std::uint64_t>(fileSize), fromFile, path, gaps);
    if (parsed.found) {
      if (shrank && gaps) gaps->EndedEarly = true;
      // Built aside and moved in only when complete: a failure leaves this picture as it was.
      *this = std::move(*parsed.found);
      return;
    }
    // Each request lies within the file and beyond what was read, so this
    // ends after a few rounds at most (headers, table, run-length data).
    if (parsed.needBytes <= static_cast<std::uint64_t>(head.size()))
      throw InternalError("WorkingBitmap::LoadFromFile: the parser asked for bytes it had");
    readHead(parsed.needBytes);
  }
}

void WorkingBitmap::SaveToFile(const QString& path) {
  WriteFileAtomically(path, [&](const ByteSink& sink) { WriteBmp(*this, sink, path); });
}

// --- rows as a stream ------------------------------------------------------------

namespace {

// Turns the first `count` rows of a band upside down, so that rows stored
// bottom row first in a file are top row first in the band and back.
void ReverseRows(WorkingBitmap& band, int count) {
  const std::size_t stride = band.Stride();
  for (int top = 0, bottom = count - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(band.ScanLine(top), band.ScanLine(top) + stride, band.ScanLine(bottom));
}

}  // namespace

struct BmpRowSource::Layout {
  BmpLayout l;
};

// Run-length data are expanded line by line from where each line starts,
// found by one walk over the codes when the source is made: lines come
// bottom row first in the data, rows are asked for top row first.
struct BmpRowSource::RunLengths {
  struct LineStart {
    std::uint32_t line;  // counted from the bottom
    std::uint32_t i;     // its first code
    std::uint32_t x;     // the column it is entered at (at most the width)
  };
  std::vector<std::uint8_t> data;
  std::array<std::uint32_t, 256> colors{};
  std::vector<LineStart> starts;  // ascending lines; lines no code reaches have none
};

BmpRowSource::BmpRowSource(const QString& path) : BmpRowSource(OpenFileBytes(path)) {}

BmpRowSource::BmpRowSource(std::unique_ptr<ByteSource> bytes) : path_(bytes->Name()), bytes_(std::move(bytes)) {
  const QString& path = path_;
  fileSize_ = bytes_->Size();
  if (fileSize_ == 0) return;  // an empty picture, read whole
  std::vector<std::uint8_t> head;
  std::uint64_t want = kHeadReadBytes;
  for (;;) {
    if (want > ImageLimits::max_incl_file_bytes) throw ImageIoError(path, InLanguage("är för stor för att läsas", "is too large to read"));
    head.resize(static_cast<std::size_t>(std::min(fileSize_, want)));
    if (bytes_->ReadAt(0, head) != head.size()) ThrowShrank(path);
    Parsed<BmpLayout> parsed = ReadLayout(head, fileSize_, path, std::numeric_limits<std::uint64_t>::max());
    if (parsed.found) {
      layout_ = std::make_unique<Layout>(Layout{*parsed.found});
      break;
    }
    if (parsed.needBytes <= head.size()) throw InternalError("BmpRowSource: the parser asked for bytes it had");
    want = parsed.needBytes;
  }
  const BmpLayout& l = layout_->l;
  if (l.empty) return;  // no rows: read whole

  std::vector<PixelColor> table(l.entries);
  for (std::size_t k = 0; k < l.entries; ++k) {
    const std::uint8_t* e = head.data() + l.tablePos + k * l.entryBytes;
    table[k] = MakeColor(e[2], e[1], e[0]);
  }
  WorkingBitmap& pattern = format_.Pattern;
  pattern.Create(static_cast<int>(l.width), 1, l.PictureBits(), path);
  pattern.SetResolution(l.h.xPelsPerMeter, l.h.yPelsPerMeter);
  pattern.SetCoreFormat(l.h.core);
  format_.Height = static_cast<int>(l.height);
  if (l.rle) {
    // Expanded to 32 bits, stored bottom row first, as loading gives it.
    pattern.SetDisplayFormat(true);
    IndexRunLengths(table);
    pattern.SetColorTable(std::move(table));
    return;
  }
  pattern.SetColorTable(std::move(table));
  pattern.SetMasks(l.masks);
  pattern.SetTopDown(l.h.height < 0);
  pixelBytes_ = std::min<std::uint64_t>(l.PixelBytesIn(fileSize_), l.storedBytes);
  if (l.RowsCutShort(pixelBytes_)) {
    l.RefuseTooMuchMissing(pixelBytes_ / pattern.Stride(), path_);
    gaps_ = l.ShortDataGaps(fileSize_);
  }
}

void BmpRowSource::IndexRunLengths(const std::vector<PixelColor>& table) {
  const BmpLayout& l = layout_->l;
  auto rle = std::make_unique<RunLengths>();
  // The codes are held (they are the file, at most); the picture is not.
  rle->data.resize(static_cast<std::size_t>(l.PixelBytesIn(fileSize_)));
  if (bytes_->ReadAt(l.pixelPos, rle->data) != rle->data.size())
    ThrowShrank(path_);
  rle->colors = RleColors(table);
  const auto width = static_cast<std::int64_t>(l.width);
  const auto height = static_cast<std::int64_t>(l.height);
  const bool rle4 = l.h.compression == kRle4;
  RleCursor c;
  while (c.line < height && !c.ended && c.i < rle->data.size()) {
    // Within the picture (below 2^30 lines and pixels) and the file (below 4 GiB).
    rle->starts.push_back({static_cast<std::uint32_t>(c.line), static_cast<std::uint32_t>(c.i),
                           static_cast<std::uint32_t>(std::min(c.x, width))});
    ExpandRleLine(rle->data, rle4, rle->colors, width, c, nullptr);
  }
  if (!RleComplete(c, width, height)) {
    l.RefuseTooMuchMissing(static_cast<std::uint64_t>(c.line), path_);
    gaps_ = l.ShortDataGaps(fileSize_);
  }
  rle_ = std::move(rle);
}

BmpRowSource::~BmpRowSource() = default;

bool BmpRowSource::Streams() const noexcept { return layout_ && !layout_->l.empty; }

void BmpRowSource::ReadRows(WorkingBitmap& band, int count) {
  if (!Streams() || count < 1 || count > band.Height() || next_ + count > format_.Height || band.Stride() != format_.Pattern.Stride())
    throw InternalError("BmpRowSource::ReadRows: rows asked for that the picture does not have");
  const BmpLayout& l = layout_->l;
  if (rle_) {
    const RunLengths& r = *rle_;
    const auto width = static_cast<std::int64_t>(l.width);
    for (int k = 0; k < count; ++k) {
      // Pixels no code reaches are black with the fourth byte 0.
      std::uint8_t* row = band.ScanLine(k);
      std::memset(row, 0, band.Stride());
      const auto line = static_cast<std::uint32_t>(format_.Height - 1 - (next_ + k));
      const auto at = std::lower_bound(r.starts.begin(), r.starts.end(), line,
                                       [](const RunLengths::LineStart& s, std::uint32_t v) { return s.line < v; });
      if (at == r.starts.end() || at->line != line) continue;
      RleCursor c{at->i, at->x, at->line, false};
      ExpandRleLine(r.data, l.h.compression == kRle4, r.colors, width, c, row);
    }
    next_ += count;
    return;
  }
  const std::uint64_t stride = band.Stride();
  // The band's rows lie side by side in the file as they do in the band:
  // read in one piece, then turned upside down when the two keep their rows
  // in opposite orders (never for a held picture read in the file's order).
  const bool fileTopFirst = l.h.height < 0;
  const std::uint64_t firstStored = fileTopFirst ? static_cast<std::uint64_t>(next_)
                                                 : static_cast<std::uint64_t>(format_.Height - next_ - count);
  const std::uint64_t start = firstStored * stride;
  const BandBytes rows = BytesOfBand(band, count);
  std::size_t got = 0;
  if (start < pixelBytes_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rows.bytes, pixelBytes_ - start));
    got = bytes_->ReadAt(l.pixelPos + start, {rows.first, n});
    // The file shrank after it was opened: the picture is cut short as
    // surely as a file that was short from the start.
    if (got < n) gaps_.EndedEarly = true;
  }
  // What the file does not hold reads as 0, as loading it whole gives.
  std::memset(rows.first + got, 0, rows.bytes - got);
  if (fileTopFirst != rows.topFirst) ReverseRows(band, count);
  next_ += count;
}

BmpRowSink::BmpRowSink(const RowFormat& format, const QString& path)
    : head_(BmpHeaders(format.Pattern, static_cast<std::uint64_t>(format.Height), path)),
      height_(format.Height), stride_(format.Pattern.Stride()), topDown_(format.Pattern.TopDown()),
      unpremultiply_(format.Pattern.BitsPerPixel() == 32 && format.Pattern.PremultipliedAlpha()),
      writer_(path) {
  writer_.Write(head_);
}

void BmpRowSink::WriteRows(WorkingBitmap& band, int count) {
  if (count < 1 || count > band.Height() || next_ + count > height_ || band.Stride() != stride_)
    throw InternalError("BmpRowSink::WriteRows: rows beyond the picture");
  if (unpremultiply_)
    for (int k = 0; k < count; ++k) UnpremultiplyRow(band.ScanLine(k), static_cast<std::size_t>(band.Width()));
  // The band's rows go in one piece, upside down when the band keeps them
  // in the other order than the file.
  const BandBytes rows = BytesOfBand(band, count);
  if (rows.topFirst != topDown_) ReverseRows(band, count);
  const std::span<const std::uint8_t> bytes(rows.first, rows.bytes);
  if (topDown_) {
    writer_.Write(bytes);
  } else {
    // Stored bottom row first: the band goes to its place counted from the
    // end of the file.
    writer_.WriteAt(head_.size() + static_cast<std::uint64_t>(height_ - next_ - count) * stride_, bytes);
  }
  next_ += count;
}

void BmpRowSink::Finish() {
  if (next_ != height_) throw InternalError("BmpRowSink::Finish: rows missing");
  writer_.Commit();
}

}  // namespace velmora
