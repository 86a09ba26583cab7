#pragma once
// A PNG picture: reads a PNG file into the working bitmap's form, and writes
// a working bitmap as a PNG file. The chunks, the row filters and the pixel
// conversions are our own code; zlib inflates and deflates the image data and
// computes the CRC-32.
//
// Reading decodes straight into the form the working bitmap takes, so that
// WorkingBitmap::Assign is a copy (or, from an rvalue, a move):
//
//   colour type, depth        working bitmap
//   0 gray 1                  1 bit, table of 2 gray levels
//   0 gray 2                  4 bits, table of 16 levels (n × 17), sample v at index 5v
//   0 gray 4                  4 bits, table of 16 levels
//   0 gray 8, 16              24 bits, the 256 gray levels attached as table
//   2 RGB 8, 16               24 bits
//   3 palette 1 / 2, 4 / 8    1 / 4 / 8 bits, table = PLTE
//   4 gray + alpha, 6 RGBA,   32 bits, premultiplied: composited over
//   3 with an alpha tRNS      transparent black (4 and 3 keep their table)
//
// The gray levels, the PLTE entries and the red, green and blue samples of
// colour types 2 and 6 pass through the gamma table of a gAMA chunk (but not
// the gray samples of colour type 4). 16-bit samples keep their high byte.
// Rows are bottom-up; the resolution is a pHYs chunk's pixels per metre
// (0 without one, or for an aspect ratio alone). A gray or RGB tRNS, or a palette tRNS
// whose only entry below 255 is 0, gives a TransparentKey instead of alpha;
// a palette key keeps its entry (TransparentIndex). The key marks only the
// pixels that the file makes transparent: a 16-bit key between two 8-bit
// levels marks none, and an opaque pixel that gamma or the cut to 8 bits
// gives the key's colour moves one level off it.
//
// Writing: a 1-, 4- or 8-bit bitmap becomes colour type 3 of that depth with
// its colour table as PLTE; every other one colour type 2, depth 8, with the
// colours that pixel reads give (alpha is dropped). Chunks IHDR, pHYs (only
// for a picture with a resolution, in pixels per metre), PLTE, tRNS
// (only for a TransparentKey: in a palette its own entry, else the first
// entry of its colour), IDAT, IEND and nothing else; every row Sub
// filtered; one deflate stream at level 7, window 15 bits, memory level 8,
// default strategy; IDAT chunks of exactly 65535 bytes and a shorter last one.
//
// Metadata: reading keeps the first eXIf chunk, the XMP packet of the first
// iTXt chunk with the keyword XML:com.adobe.xmp (inflated when compressed)
// and the profile of an iCCP chunk before PLTE and the image data, each
// within PhotoMetadataLimits; a malformed one is passed over like any
// ancillary chunk. Writing puts what SetMetadata gave right after IHDR, as
// iCCP (zlib-compressed), eXIf and iTXt chunks; nothing when it is empty.
//
// Loading is the rows of a PngRowSource (PngRowStreams.h) read into memory,
// so its rows, metadata and messages are the source's.
//
// Nothing from the file is trusted: every chunk's length is checked against
// what the file holds and its CRC against its bytes, the picture's size is
// checked against the pixel limit before anything is allocated, and the image
// data are inflated only up to the size the header gives, so a stream that
// would inflate to more is cut there and never fills memory.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace velmora {

class ByteSource;

/// How a loaded file marks transparency (decides the working bitmap's form).
enum class PngTransparency {
  None,         ///< colour types 0, 2 and 3 without tRNS; 0 and 2 with a tRNS that marks no pixel
  SingleColor,  ///< tRNS of colour type 0 or 2, or a palette tRNS whose only entry below 255 is 0
  Alpha,        ///< colour types 4 and 6, and every other palette tRNS
};

class PngPicture {
public:
  /// An empty picture (0 × 0), identity gamma.
  PngPicture() = default;

  /// Reads and decodes the whole file. Throws ImageIoError when it cannot be
  /// read and ImageFormatError (naming the file and the problem) when it is
  /// not a PNG file this program reads; the object is unchanged then.
  void LoadFromFile(const QString& path);

  /// As LoadFromFile, from bytes in memory; `name` stands for the file in
  /// error messages. Nothing in `data` is read beyond its end.
  void LoadFromData(std::span<const std::uint8_t> data, const QString& name);

  /// Takes an independent copy of `bitmap` (pixels, table, TransparentKey)
  /// for writing; the header becomes what SaveToFile will write.
  void Assign(const WorkingBitmap& bitmap);
  /// As above, taking the bitmap's storage over instead of copying it.
  void Assign(WorkingBitmap&& bitmap);

  /// Writes the picture as a PNG file, atomically (the destination is
  /// replaced only when the file is complete). Rows are converted and
  /// compressed one at a time. Throws ImageFormatError for an empty picture
  /// and ImageIoError when the file cannot be written.
  void SaveToFile(const QString& path) const;

  /// Produces the bytes SaveToFile writes, in pieces, through `sink`; `what`
  /// names the destination in errors.
  void Save(const std::function<void(std::span<const std::uint8_t>)>& sink, const QString& what = QString()) const;

  /// The metadata of the loaded file, or what SetMetadata gave; empty after
  /// Assign. TakeBitmap leaves it.
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }
  /// The metadata that SaveToFile writes; a block beyond its bound is left out.
  void SetMetadata(PhotoMetadata metadata) noexcept { metadata_ = std::move(metadata); }
  /// Hands the metadata over; the object keeps none afterwards.
  PhotoMetadata TakeMetadata() noexcept { return std::exchange(metadata_, PhotoMetadata()); }

  /// The decoded picture (after LoadFromFile) or the copy taken by Assign.
  const WorkingBitmap& Bitmap() const noexcept { return bitmap_; }
  /// Hands the picture over; the object is empty afterwards.
  WorkingBitmap TakeBitmap() noexcept;

  /// The header as loaded, or, after Assign, the header that will be written.
  int Width() const noexcept { return bitmap_.Width(); }
  int Height() const noexcept { return bitmap_.Height(); }
  int BitDepth() const noexcept { return bitDepth_; }
  int ColorType() const noexcept { return colorType_; }
  int InterlaceMethod() const noexcept { return interlace_; }
  PngTransparency Transparency() const noexcept { return transparency_; }
  /// The gamma table in force for the image data (identity after Assign).
  const std::array<std::uint8_t, 256>& GammaTable() const noexcept { return gamma_; }

  /// Largest picture that loading accepts, in pixels. The default is the
  /// program-wide limit; a fuzzer lowers it to stay within its memory.
  void SetPixelLimit(std::uint64_t maxInclPixels) noexcept { maxInclPixels_ = maxInclPixels; }

  /// Data bytes in every written IDAT chunk but the last.
  static constexpr std::size_t kIdatChunkBytes = 65535;
  /// zlib compression level of written files.
  static constexpr int kCompressionLevel = 7;

private:
  void TakeHeaderFromBitmap() noexcept;
  void Load(std::unique_ptr<ByteSource> bytes);

  WorkingBitmap bitmap_;
  int bitDepth_ = 0;
  int colorType_ = 0;
  int interlace_ = 0;
  PngTransparency transparency_ = PngTransparency::None;
  std::array<std::uint8_t, 256> gamma_ = IdentityGamma();
  PhotoMetadata metadata_;
  std::uint64_t maxInclPixels_ = ImageLimits::max_incl_pixels;

  static constexpr std::array<std::uint8_t, 256> IdentityGamma() {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i);
    return t;
  }
};

}  // namespace velmora
