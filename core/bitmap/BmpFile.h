#pragma once
// Windows BMP files (device-independent bitmaps) for the working bitmap.
//
// Reading keeps the file's pixel layout: bits per pixel, colour table,
// bit-field masks, row order and resolution come over unchanged and the pixel
// rows are one block copy, except that run-length files are expanded to plain
// 32-bit pixels. Writing gives that layout back with a 40-byte information
// header (or the 12-byte core header the picture came with), never compressed.
//
// WorkingBitmap::LoadFromFile and WorkingBitmap::SaveToFile are defined in
// BmpFile.cpp with the same parser as the functions below, which work on
// memory so that it can be tested and fuzzed without files. LoadFromFile reads
// the rows of an uncompressed file straight into the picture.

#include "core/bitmap/RowStream.h"
#include "core/bitmap/WorkingBitmap.h"
#include "core/support/ByteSource.h"
#include "core/support/FileIO.h"

#include <QFile>

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

/// Parses a complete BMP file held in `data`.
///
/// An empty buffer, and a header whose width or height is 0, give an empty
/// (0 × 0) picture. Missing pixel bytes at the end of the file read as 0.
/// The pixel-data offset of the file header is not used: the pixels are taken
/// right after the colour table.
///
/// Throws ImageFormatError, whose message starts with `nameForErrors`, when the
/// data are not a BMP file this program reads: no "BM" signature, the data end
/// inside the headers, masks or colour table, planes other than 1, an unknown
/// compression or depth, masks with a depth other than 16 or 32, run-length
/// data that does not fit its depth or is stored top row first, a header size
/// below 40 other than 12, more than 256 colours used, a negative width, a
/// picture larger than ImageLimits::max_incl_pixels, or uncompressed rows that
/// would end beyond 4 GiB (no BMP file can hold them, so the header is made
/// up). Everything is checked before the picture is allocated; std::bad_alloc
/// when memory runs out.
///
/// `gaps`, when given, learns whether the pixel data stopped short of the
/// picture: the file ended (EndedEarly), or its image size field or its
/// run-length codes stopped before the picture did (DamagedData). Missing
/// padding after the last row is no gap.
WorkingBitmap LoadBmpFromMemory(std::span<const std::uint8_t> data, const QString& nameForErrors,
                                ReadGaps* gaps = nullptr);

/// Whether a picture of this size and depth can be a BMP file at all: its
/// rows, after the smallest headers, must end within 4 GiB, as every size
/// field of the format has 32 bits. WriteBmp refuses every picture for which
/// this is false (and a few more, whose colour table tips the balance).
bool FitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel) noexcept;

/// Throws the ImageFormatError naming `nameForErrors` that WriteBmp throws for
/// a picture that does not fit (see FitsInBmpFile); returns otherwise.
void CheckFitsInBmpFile(std::uint64_t width, std::uint64_t height, int bitsPerPixel, const QString& nameForErrors);

/// Size and depth of the picture that WorkingBitmap::LoadFromFile makes of a
/// BMP file (a run-length file expands to 32 bits per pixel).
struct BmpPictureShape {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  int bitsPerPixel = 0;
};

/// The picture's shape from the headers of the BMP file at `path`, read
/// without touching its pixel data: 0 × 0 for an empty file; nothing when the
/// headers lie beyond the first 64 KB (loading reads them). Throws what
/// loading throws for headers that it refuses, ImageIoError when the file
/// cannot be read.
std::optional<BmpPictureShape> PeekBmpFile(const QString& path);

/// Bytes sink used by the writers: called with consecutive pieces of the file.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

/// Writes `picture` as a BMP file through `sink`: the headers in one piece,
/// then the pixel rows in their stored order in one piece.
///
/// A 32-bit picture marked PremultipliedAlpha is un-premultiplied in place
/// first and loses the mark, so writing it twice gives the same bytes twice.
/// Nothing is changed and nothing is passed to the sink when the picture does
/// not fit in a BMP file (a file beyond 4 GiB): then ImageFormatError naming
/// `nameForErrors` is thrown.
void WriteBmp(WorkingBitmap& picture, const ByteSink& sink, const QString& nameForErrors);

/// WriteBmp into a fresh buffer.
std::vector<std::uint8_t> SaveBmpToMemory(WorkingBitmap& picture, const QString& nameForErrors = QString());

/// Undoes premultiplied alpha on the colour bytes of a 32-bit picture: each
/// colour byte c of a pixel with alpha a ≠ 0 becomes c × 255 / a rounded half
/// up (at most 255), with a = 0 the colour becomes black. The fourth byte
/// stays. Does not touch the PremultipliedAlpha mark; other depths are left alone.
void UnpremultiplyAlpha(WorkingBitmap& picture) noexcept;

/// The same for one row of `width` four-byte pixels whose fourth byte is
/// alpha (the three colour bytes in any order), in place: what a BMP file
/// and a PNG file with alpha hold of a premultiplied picture.
void UnpremultiplyRow(std::uint8_t* pixels, std::size_t width) noexcept;

/// The rows of a BMP file, read from the file where they lie as they are
/// asked for: a band of rows is one read, whatever the file's row order, so
/// a picture of any size within the format's 4 GiB passes through in a few
/// megabytes. Rows and gaps are exactly what loading the whole file gives.
class BmpRowSource : public RowSource {
public:
  /// Reads and checks the headers and colour table; throws what loading
  /// throws for them, except that an uncompressed picture is bounded only by
  /// what a BMP file can hold, not by the pixel limit of pictures held whole.
  explicit BmpRowSource(const QString& path);
  /// The same over `bytes`, which errors name by their name.
  explicit BmpRowSource(std::unique_ptr<ByteSource> bytes);
  ~BmpRowSource() override;

  /// Whether there are rows to read: false for an empty file or picture,
  /// which loading reads as an empty picture. Run-length data are held (they
  /// are at most the file) and expanded line by line as rows are asked for.
  bool Streams() const noexcept;

  void ReadRows(WorkingBitmap& band, int count) override;
  ReadGaps Gaps() const override { return gaps_; }

private:
  struct Layout;
  struct RunLengths;
  void IndexRunLengths(const std::vector<PixelColor>& table);
  QString path_;
  std::unique_ptr<ByteSource> bytes_;
  std::uint64_t fileSize_ = 0;
  std::unique_ptr<Layout> layout_;
  std::unique_ptr<RunLengths> rle_;
  std::uint64_t pixelBytes_ = 0;  // bytes of rows the file holds
  ReadGaps gaps_;
  int next_ = 0;
};

/// Writes rows as a BMP file: the headers WriteBmp gives the whole picture,
/// then each band at its place, so a file stored bottom row first is written
/// from its end backwards. The bytes equal WriteBmp's for the same picture.
class BmpRowSink : public RowSink {
public:
  /// Throws WriteBmp's ImageFormatError for a picture that no BMP file can
  /// hold before any file exists; ImageIoError when the file cannot be made.
  BmpRowSink(const RowFormat& format, const QString& path);
  void WriteRows(WorkingBitmap& band, int count) override;
  void Finish() override;

private:
  std::vector<std::uint8_t> head_;
  int height_;
  std::size_t stride_;
  bool topDown_;
  bool unpremultiply_;
  AtomicFileWriter writer_;
  int next_ = 0;
};

}  // namespace velmora
