#pragma once
// The headers of a Windows BMP file (device-independent bitmap): reading and
// checking the file header, the information or core header, the bit-field
// masks and the colour table, and writing them back.
//
// Reading keeps the file's layout: bits per pixel, colour table, masks, row
// order and resolution come over unchanged, except that run-length files
// become plain 32-bit pixels. Writing gives that layout back with a 40-byte
// information header (or the 12-byte core header the picture came with),
// never compressed.

#include "core/bitmap/WorkingBitmap.h"
#include "core/support/ByteSource.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

inline constexpr std::size_t kBmpFileHeaderBytes = 14;
inline constexpr std::uint32_t kBmpCoreHeaderBytes = 12;
inline constexpr std::uint32_t kBmpInfoHeaderBytes = 40;
inline constexpr std::uint32_t kBmpMaskBytes = 12;

enum BmpCompression : std::uint32_t { kBmpNone = 0, kBmpRle8 = 1, kBmpRle4 = 2, kBmpBitFields = 3 };

/// The header fields that decide the picture, whichever header the file has.
struct BmpHeader {
  std::uint32_t headerSize = 0;
  bool core = false;
  std::int64_t width = 0;
  std::int64_t height = 0;  ///< negative: rows stored top row first
  unsigned planes = 0;
  unsigned bits = 0;
  std::uint32_t compression = kBmpNone;
  std::uint32_t imageSize = 0;
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::uint32_t colorsUsed = 0;
};

/// What the headers of a BMP file say, checked: everything up to the pixel
/// data, which are taken right after the colour table (the pixel-data offset
/// of the file header is not used).
struct BmpLayout {
  BmpHeader h;
  std::uint64_t width = 0;
  std::uint64_t height = 0;  ///< |height|
  bool empty = true;
  bool rle = false;
  std::uint64_t storedBytes = 0;  ///< stride × height in the file's own layout
  std::optional<BitFieldMasks> masks;
  std::uint64_t tablePos = 0;
  std::size_t entries = 0;
  std::size_t entryBytes = 4;
  std::uint64_t pixelPos = 0;  ///< right after the colour table

  /// The depth of the picture read: run-length files expand to 32 bits.
  int PictureBits() const noexcept { return rle ? 32 : static_cast<int>(h.bits); }
  /// Bytes of the file that are the pixel data: as many as the image size
  /// field says (the rows' size for uncompressed files)…
  std::uint64_t ImageSize() const noexcept;
  /// …as far as a file of `fileSize` bytes goes.
  std::uint64_t PixelBytesIn(std::uint64_t fileSize) const noexcept;
  /// Whether `n` bytes of rows leave pixels out; the last stored row may lack
  /// its padding without losing a pixel.
  bool RowsCutShort(std::uint64_t n) const noexcept;
  /// Data that stop after `givenRows` whole rows (lines, for run-length
  /// data) leave the rest to be filled in: TooMuchMissingError naming `name`
  /// when that is more than MissingPixelsWithinBound allows.
  void RefuseTooMuchMissing(std::uint64_t givenRows, const QString& name) const;
  /// Data cut short by the end of a file of `fileSize` bytes, or by an image
  /// size field that promises fewer bytes than the picture needs.
  ReadGaps ShortDataGaps(std::uint64_t fileSize) const noexcept;
};

/// The checked headers of a BMP file and its colour table, read from the
/// first bytes of the file only.
struct BmpHead {
  BmpLayout layout;
  std::vector<PixelColor> table;
};

/// Reads and checks the headers, masks and colour table of `bytes`, which
/// is not empty, with as few reads as they take (nearly always one of the
/// first 64 KB). Nothing is allocated for the pixels.
///
/// Throws ImageFormatError naming the bytes when they are not a BMP file
/// this program reads: no "BM" signature, the data end inside the headers,
/// masks or colour table, planes other than 1, an unknown compression or
/// depth, masks with a depth other than 16 or 32, run-length data that does
/// not fit its depth or is stored top row first, a header size below 40
/// other than 12, more than 256 colours used, a negative width, more pixels
/// than `maxInclPixels` (run-length pictures, which are expanded, always
/// ImageLimits::max_incl_pixels), or uncompressed rows that would end beyond
/// 4 GiB (no BMP file can hold them, so the header is made up).
/// ImageIoError when the bytes cannot be read or shrank meanwhile.
BmpHead ReadBmpHead(ByteSource& bytes, std::uint64_t maxInclPixels);

/// Whether a picture of this size and depth can be a BMP file at all: its
/// rows, after the smallest headers, must end within 4 GiB, as every size
/// field of the format has 32 bits. WriteBmpHeaders refuses every picture
/// for which this is false (and a few more, whose colour table tips the
/// balance).
bool FitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel) noexcept;

/// Throws the ImageFormatError naming `nameForErrors` that WriteBmpHeaders
/// throws for a picture that does not fit (see FitsInBmpFile); returns
/// otherwise.
void CheckFitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel, const QString& nameForErrors);

/// The file header, information (or core) header, masks and colour table of
/// a BMP file of `height` rows in `layout`, ready to be followed by the
/// rows. Throws ImageFormatError naming `nameForErrors` when the file would
/// end beyond 4 GiB.
std::vector<std::uint8_t> WriteBmpHeaders(const PixelLayout& layout, std::uint64_t height,
                                          const QString& nameForErrors);

}  // namespace velmora
