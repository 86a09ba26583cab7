#pragma once
// TIFF files as streams of rows (RowStream.h), through libtiff.
//
// Reading takes the first picture of the file (a file of several pages gives
// its first with FirstPictureOnly in the gaps). Strips of interleaved samples
// are decoded a row at a time, so memory does not grow with the picture;
// tiles are decoded a row of tiles at a time, and samples stored in planes a
// strip (or a row of tiles) of every plane at a time, each buffer within the
// held-picture budget. Samples of 1, 2, 4, 8 or 16 bits (16 bits keep their
// high byte), gray (either polarity), RGB, palette, CMYK (through the same
// colour path as a CMYK JPEG, with the file's ink profile when it has one)
// and YCbCr stored as JPEG, with an alpha sample or without, each under the
// compressions libtiff decodes. The rows are 24 bits per pixel, or 32 bits
// with premultiplied alpha when the file has an alpha sample; resolution as
// the file states it.
//
// Writing: RGB, 8 bits a sample, no alpha (a premultiplied picture's colours
// as they show over black, as a PNG destination writes them), Deflate with
// the horizontal predictor, strips of about 8 KB, the ICC profile and the
// XMP packet as their tags, the EXIF block as the directory's own tags and
// its EXIF and GPS directories (TiffExif.h); through a temporary file that
// replaces the destination only when complete.

#include "core/bitmap/Orientation.h"
#include "core/bitmap/RowStream.h"
#include "core/support/CheckedMath.h"
#include "core/support/ByteSource.h"
#include "core/imagefiles/PhotoMetadata.h"

#include <QString>

#include <memory>

namespace velmora {

/// The rows of a TIFF file's first picture, top row first, as stored (the
/// Orientation tag is given, not applied).
class TiffRowSource final : public RowSource {
public:
  /// Opens the file and reads its first directory. Throws ImageIoError when
  /// the file cannot be read and ImageFormatError when it is not a TIFF file,
  /// its layout is one this reader does not take, or its picture is beyond
  /// the limits; MemoryBudgetError when a picture laid out in planes or
  /// tiles, whose rows are held a block at a time, needs more than
  /// `memoryBudget` for a block. libtiff's own allocations are held to the
  /// budget too.
  explicit TiffRowSource(const QString& path, std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  /// The same over `bytes`, which errors name by their name.
  explicit TiffRowSource(std::unique_ptr<ByteSource> bytes,
                         std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  ~TiffRowSource() override;

  /// The XMP packet and the ICC profile as the file holds them (a CMYK
  /// file's profile converts its inks and is left out), and the EXIF data
  /// gathered into a block (TiffExif.h).
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }
  /// The Orientation tag; TopLeft when it is missing or out of range.
  Orientation StatedOrientation() const noexcept { return orientation_; }

  void ReadRows(WorkingBitmap& band, int count) override;
  ReadGaps Gaps() const override { return gaps_; }

private:
  struct State;
  std::unique_ptr<State> state_;
  PhotoMetadata metadata_;
  Orientation orientation_ = Orientation::TopLeft;
  ReadGaps gaps_;
};

/// Writes a TIFF file as its rows come (see the top of this file).
class TiffRowSink final : public RowSink {
public:
  /// Throws ImageFormatError for an empty picture and ImageIoError when the
  /// file cannot be created.
  TiffRowSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata);
  ~TiffRowSink() override;
  void WriteRows(WorkingBitmap& band, int count) override;
  void Finish() override;

private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velmora
