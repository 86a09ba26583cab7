#include "core/imagefiles/BmpHeaders.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"
#include "core/support/MemoryBudget.h"

#include <algorithm>
#include <limits>

namespace velmora {
namespace {

constexpr std::size_t kFileHeaderBytes = kBmpFileHeaderBytes;
constexpr std::uint32_t kCoreHeaderBytes = kBmpCoreHeaderBytes;
constexpr std::uint32_t kInfoHeaderBytes = kBmpInfoHeaderBytes;
constexpr std::uint32_t kMaskBytes = kBmpMaskBytes;

// The first read of a file: its headers and colour table, nearly always.
constexpr std::uint64_t kHeadReadBytes = 64 * 1024;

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

QString TooLargeForBmp(std::uint64_t width, std::uint64_t height, int bits) {
  return InLanguage("en bild på %1 × %2 pixlar med %3 bitar är för stor för en BMP-fil", "picture of %1 × %2 pixels at %3 bits is too large for a BMP file").arg(width).arg(height).arg(bits);
}

// What a parse of the first bytes of a file found: the layout, or, when the
// headers, masks or colour table reach beyond the bytes it was given though
// the file holds them, how many first bytes of the file it needs. A refused
// file is an ImageFormatError instead.
struct Parsed {
  std::optional<BmpLayout> found;
  std::uint64_t needBytes = 0;
};

// Reads and checks the headers, masks and colour-table bounds of a file of
// `size` bytes (not 0) whose first bytes are `head`; nothing is allocated.
// Uncompressed rows are bounded by what a BMP file can hold and by
// `maxInclPixels`; a run-length picture, whose codes can claim any size in a
// few bytes, by the pixel limit.
Parsed ReadLayout(std::span<const std::uint8_t> head, std::uint64_t size, const QString& name,
                  std::uint64_t maxInclPixels) {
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
  if (h.compression > kBmpBitFields) throw fail(QStringLiteral("BMP compression %1 is not supported").arg(h.compression));
  if (!SupportedDepth(h.bits)) throw fail(QStringLiteral("%1 bits per pixel are not supported").arg(h.bits));
  if (h.compression == kBmpBitFields && h.bits != 16 && h.bits != 32)
    throw fail(QStringLiteral("bit-field masks need 16 or 32 bits per pixel, not %1").arg(h.bits));
  l.rle = h.compression == kBmpRle8 || h.compression == kBmpRle4;
  if (h.compression == kBmpRle8 && h.bits != 8)
    throw fail(QStringLiteral("RLE8 data cannot be expanded at %1 bits per pixel").arg(h.bits));
  if (h.compression == kBmpRle4 && h.bits != 4)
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

  if (h.compression == kBmpBitFields) {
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

}  // namespace

std::uint64_t BmpLayout::ImageSize() const noexcept {
  return (h.compression == kBmpNone || h.imageSize == 0) ? storedBytes : h.imageSize;
}

std::uint64_t BmpLayout::PixelBytesIn(std::uint64_t fileSize) const noexcept {
  return std::min<std::uint64_t>(ImageSize(), fileSize - pixelPos);
}

bool BmpLayout::RowsCutShort(std::uint64_t n) const noexcept {
  const std::uint64_t stride = height == 0 ? 0 : storedBytes / height;
  const std::uint64_t rowBytes = (width * h.bits + 7) / 8;
  return n < storedBytes - (stride - rowBytes);
}

void BmpLayout::RefuseTooMuchMissing(std::uint64_t givenRows, const QString& name) const {
  givenRows = std::min(givenRows, height);
  if (!MissingPixelsWithinBound(givenRows * width, (height - givenRows) * width)) throw TooMuchMissingError(name);
}

ReadGaps BmpLayout::ShortDataGaps(std::uint64_t fileSize) const noexcept {
  ReadGaps gaps;
  if (fileSize - pixelPos < ImageSize()) gaps.EndedEarly = true;
  else gaps.DamagedData = true;
  return gaps;
}

BmpHead ReadBmpHead(ByteSource& bytes, std::uint64_t maxInclPixels) {
  const QString& name = bytes.Name();
  const std::uint64_t fileSize = bytes.Size();
  // A first read that nearly always holds everything; when the headers or
  // the colour table lie beyond it, the parser says how much of the file it
  // needs, and exactly that much is read. Each request lies within the file
  // and beyond what was read, so this ends after a few rounds at most.
  std::vector<std::uint8_t> head;
  std::uint64_t want = kHeadReadBytes;
  for (;;) {
    if (want > ImageLimits::max_incl_file_bytes) throw ImageIoError(name, InLanguage("är för stor för att läsas", "is too large to read"));
    head.resize(static_cast<std::size_t>(std::min(fileSize, want)));
    if (bytes.ReadAt(0, head) != head.size()) ThrowShrank(name);
    const Parsed parsed = ReadLayout(head, fileSize, name, maxInclPixels);
    if (parsed.found) {
      BmpHead found{*parsed.found, {}};
      const BmpLayout& l = found.layout;
      found.table.resize(l.entries);
      for (std::size_t k = 0; k < l.entries; ++k) {
        const std::uint8_t* e = head.data() + l.tablePos + k * l.entryBytes;
        found.table[k] = MakeColor(e[2], e[1], e[0]);
      }
      return found;
    }
    if (parsed.needBytes <= head.size()) throw InternalError("ReadBmpHead: the parser asked for bytes it had");
    want = parsed.needBytes;
  }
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

std::vector<std::uint8_t> WriteBmpHeaders(const PixelLayout& layout, std::uint64_t height, const QString& name) {
  const bool display = layout.DisplayFormat;
  const int bits = layout.BitsPerPixel;
  const bool masked = !display && layout.Masks.has_value() && (bits == 16 || bits == 32);
  const std::vector<PixelColor>& table = layout.ColorTable;
  const std::uint64_t width = static_cast<std::uint64_t>(layout.Width);
  if (width == 0) height = 0;
  // The core header has 16-bit sizes, no masks and only bottom-up rows; a
  // picture that needs more than that is written with the information header.
  const bool core = layout.CoreFormat && !masked && !layout.TopDown && width <= 0xFFFF && height <= 0xFFFF;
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
    i32(layout.TopDown ? -static_cast<std::int32_t>(height) : static_cast<std::int32_t>(height));
    u16(1);
    u16(static_cast<std::uint32_t>(bits));
    u32(masked ? kBmpBitFields : kBmpNone);
    u32(static_cast<std::uint32_t>(*imageSize));
    i32(display ? 0 : layout.XPelsPerMeter);
    i32(display ? 0 : layout.YPelsPerMeter);
    u32(static_cast<std::uint32_t>(n));
    u32(0);
    if (masked) {
      BitFieldMasks m = *layout.Masks;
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

}  // namespace velmora
