#pragma once
// PNG files as streams of rows (RowStream.h): a source that decodes a file's
// rows a band at a time and a sink that writes rows to a file as they come.
// Both take the same steps as PngPicture's loader and writer (the same code:
// PngDecoding.h, PngEncoding.h), so a streamed picture is bit for bit the
// loaded one, and a streamed file byte for byte the saved one.

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>

namespace velmora {

/// The rows of a PNG file, read through a bounded buffer: whatever the
/// picture's size, the source holds a few megabytes (the staging buffer of
/// the image data, one piece of the file, a row above) besides the metadata.
class PngRowSource : public RowSource {
public:
  /// Opens the file and reads every chunk up to the image data as loading
  /// does, then walks the rest of the chunk list: each chunk's length is
  /// checked against the file, the chunks after the image data are read,
  /// CRC-checked and taken as loading takes those of a complete picture (the
  /// metadata it keeps, wherever they are). So Metadata(), GammaTable() and
  /// Interlaced() are known now, and a file that loading refuses for its
  /// structure is refused here. Loading decodes the image data before it
  /// reaches a fault behind them, and names the first fault it meets: to
  /// name the same one, a source that finds such a fault decodes the image
  /// data (without keeping rows) before it throws. Throws ImageIoError when
  /// the file cannot be read, ImageFormatError as loading does, with a pixel
  /// limit of `maxInclPixels` instead of loading's.
  explicit PngRowSource(const QString& path, std::uint64_t maxInclPixels = ImageLimits::max_incl_streamed_pixels);
  ~PngRowSource() override;

  /// Rows exactly as loading gives them. Only for files that are not
  /// interlaced (InternalError otherwise: an interlaced picture is read whole).
  /// A fault in the image data (a bad CRC of an IDAT chunk, damaged data,
  /// data interrupted by another chunk) is raised with loading's message when
  /// the rows reach it.
  void ReadRows(WorkingBitmap& band, int count) override;
  /// Checks what remains of the image data's chunks (their CRCs); the chunks
  /// after them were checked when the source was made.
  void Finish() override;

  /// What PngPicture::LoadFromFile gives as Metadata() and GammaTable().
  const PhotoMetadata& Metadata() const noexcept;
  const std::array<std::uint8_t, 256>& GammaTable() const noexcept;
  /// Whether the file is Adam7-interlaced.
  bool Interlaced() const noexcept;

private:
  struct State;
  void NextInput();
  void CheckRestOfChunkCrc();
  void DecodeUntil(std::uint32_t rowEnd);
  void InflateToStreamEnd();
  void CheckRestOfImageData();
  std::unique_ptr<State> s_;
};

/// Writes rows to a PNG file through an AtomicFileWriter: the file is byte
/// for byte what PngPicture::SaveToFile writes for the whole picture with
/// the same metadata, whatever bands the rows come in. The destination is
/// replaced only by Finish.
class PngRowSink : public RowSink {
public:
  /// Writes everything before the image data. Throws ImageFormatError for an
  /// empty picture (before any file is made) and ImageIoError when the file
  /// cannot be created or written.
  PngRowSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata);
  ~PngRowSink() override;

  /// Filters and deflates the rows (larger pictures on the shared worker
  /// threads, a few MiB behind); full IDAT chunks go to the file as soon as
  /// their data are deflated.
  void WriteRows(WorkingBitmap& band, int count) override;
  /// The last IDAT chunk and IEND, then the file replaces the destination.
  void Finish() override;

private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace velmora
