#pragma once
// The formats that their libraries decode whole: HEIF (HEIC and AVIF, with
// libheif and its HEVC and AV1 decoders) and WebP (libwebp). Each file is
// opened in two steps: its header and metadata first, so the picture's size
// can be checked against the held-picture budget (and by the caller) before
// anything is decoded; then its pixels, as one picture that PictureFiles
// hands out as rows. WebP is also written here: the rows are gathered into
// one picture and encoded when the last has come.
//
// The pictures are 24 bits per pixel, or 32 with premultiplied alpha when
// the file has alpha; rows top-down, no resolution.

#include "core/bitmap/RowStream.h"
#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace velmora {

class ByteSource;

/// A HEIF file's primary picture.
class HeifFile {
public:
  /// Reads the file and its primary picture's header and metadata (EXIF as a
  /// TIFF structure, XMP, an ICC profile). `applyTransformations`: the
  /// picture comes out as the file says it is to be shown (its rotation,
  /// mirroring and crop, as libheif applies them); otherwise as stored.
  /// Throws ImageIoError when the file cannot be read, ImageFormatError
  /// when libheif cannot read it or its picture is beyond the pixel limit,
  /// MemoryBudgetError when decoding it would take more than `memoryBudget`
  /// (CheckHeldPicture).
  HeifFile(const QString& path, bool applyTransformations,
           std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  /// The same, reading `bytes` (as libheif asks for them, so they are kept
  /// until the picture is decoded); errors name them by their name.
  HeifFile(std::unique_ptr<ByteSource> bytes, bool applyTransformations,
           std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  ~HeifFile();
  HeifFile(const HeifFile&) = delete;
  HeifFile& operator=(const HeifFile&) = delete;

  /// The picture's size as the file shows it; decoded without its
  /// transformations, the sides may come out exchanged.
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Alpha() const noexcept { return alpha_; }
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }

  /// Decodes the picture. Throws ImageFormatError when libheif cannot, and
  /// RunStopped when `stop` asks for it: before and after libheif's
  /// decoding, between bands of the rows taken over, and inside the
  /// decoding of a tiled picture before each tile (libheif cannot be
  /// stopped inside one picture, so a picture of one tile, as libheif's own
  /// encoder writes them, is decoded to its end first). `stop.AtCheck` is
  /// called on the calling thread only.
  WorkingBitmap Decode(const StopCheck& stop = {});

private:
  struct State;
  std::unique_ptr<State> state_;
  QString path_;
  int width_ = 0, height_ = 0;
  bool alpha_ = false;
  PhotoMetadata metadata_;
};

/// A WebP file's picture: a still picture, or an animation's first frame
/// (FirstPictureOnly in the gaps when it has more).
class WebpFile {
public:
  /// Reads the file, its header and its EXIF, XMP and ICC chunks. Throws as
  /// HeifFile does.
  explicit WebpFile(const QString& path, std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  /// The same, reading `bytes` whole; errors name them by their name.
  explicit WebpFile(ByteSource& bytes, std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes);
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Alpha() const noexcept { return alpha_; }
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }
  ReadGaps Gaps() const noexcept { return gaps_; }

  /// Decodes the picture. Throws ImageFormatError when libwebp cannot, and
  /// RunStopped when `stop` asks for it: a still picture is decoded as its
  /// data are handed to libwebp a piece at a time, the stop looked at
  /// between the pieces; an animation's first frame is decoded in one call,
  /// the stop looked at before and after it.
  WorkingBitmap Decode(const StopCheck& stop = {});

private:
  QString path_;
  QByteArray data_;
  int width_ = 0, height_ = 0;
  bool alpha_ = false, animated_ = false;
  PhotoMetadata metadata_;
  ReadGaps gaps_;
};

/// Bytes that writing a WebP file of `width` × `height` pixels takes at its
/// peak, lossless (at its least effort) when `quality` is 0: the rows
/// gathered, libwebp's copy of them with its own work, and the encoded file.
/// Saturates instead of wrapping.
std::uint64_t WebpWritingBytes(std::uint64_t width, std::uint64_t height, int quality) noexcept;

/// Whether a WebP file at `path` can hold a picture of `width` × `height`
/// pixels: throws ImageFormatError beyond WebP's 16383 pixels a side, and
/// MemoryBudgetError when WebpWritingBytes passes `budgetBytes`: "this
/// picture of W × H pixels would need N MiB of memory to be encoded as
/// lossless WebP, more than the M MiB allowed" ("as WebP" when `quality`,
/// 1-100, makes it lossy).
void CheckWebpDestination(const QString& path, std::uint64_t width, std::uint64_t height, int quality,
                          std::uint64_t budgetBytes);

/// Writes a WebP file: lossless when `quality` is 0 (at the better of two
/// efforts that the memory budget allows, see HeldPhotoFiles.cpp), else
/// lossy at that quality (1-100). A picture with
/// alpha keeps it. The metadata go in as EXIF, XMP and ICCP chunks. The rows
/// are held until Finish encodes them; the encoding ends with RunStopped,
/// nothing written, once `stop` asks for it (looked at whenever libwebp
/// reports its progress).
class WebpRowSink final : public RowSink {
public:
  /// Throws ImageFormatError for an empty picture, and what
  /// CheckWebpDestination throws, before any file exists.
  WebpRowSink(const RowFormat& format, const QString& path, int quality, const PhotoMetadata& metadata,
              std::uint64_t memoryBudget = ImageLimits::default_memory_budget_bytes, StopCheck stop = {});
  void WriteRows(WorkingBitmap& band, int count) override;
  void Finish() override;

private:
  QString path_;
  int quality_;
  int losslessLevel_ = 0;  // libwebp's effort, the best the memory budget allows
  PhotoMetadata metadata_;
  StopCheck stop_;
  WorkingBitmap picture_;  // 24 or 32 bits, top-down, plain (not premultiplied) colours
  int written_ = 0;
};

}  // namespace velmora
