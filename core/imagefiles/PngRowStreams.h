#pragma once
// PNG files as streams of rows (RowStream.h): a source that decodes a file's
// rows a band at a time and a sink that writes rows to a file as they come.
// They are the only PNG decoder and encoder: PngPicture's loader is the rows
// of a source read into memory, its writer a held picture run into a sink.

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/ByteSource.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace velmora {

/// The rows of a PNG file, read through a bounded buffer: whatever the
/// picture's size, the source holds a few megabytes (the staging buffer of
/// the image data, one piece of the file, a row above) besides the metadata.
/// An Adam7-interlaced picture spreads every row over the whole image data:
/// the source decodes it once into a picture it holds, at the first row, and
/// hands its rows out from there.
class PngRowSource : public RowSource {
public:
  /// Reads every chunk up to the image data, then walks the rest of the chunk
  /// list: each chunk's length is checked against the file, the chunks after
  /// the image data are read, CRC-checked and taken as those of a complete
  /// picture (the metadata, wherever they are). So Metadata(), GammaTable()
  /// and Interlaced() are known now, and a file whose chunk structure is
  /// damaged is refused here. Throws ImageIoError when the bytes cannot be
  /// read, ImageFormatError naming them when they are not a PNG file this
  /// program reads or the picture passes `maxInclPixels`. `stop` is checked
  /// while an interlaced picture is decoded (RunStopped).
  explicit PngRowSource(std::unique_ptr<ByteSource> bytes,
                        std::uint64_t maxInclPixels = ImageLimits::max_incl_streamed_pixels,
                        StopCheck stop = {});
  /// The same for the file at `path`.
  explicit PngRowSource(const QString& path, std::uint64_t maxInclPixels = ImageLimits::max_incl_streamed_pixels,
                        StopCheck stop = {});
  ~PngRowSource() override;

  /// A fault in the image data (a bad CRC of an IDAT chunk, damaged data,
  /// data interrupted by another chunk) is raised when the rows reach it.
  void ReadRows(WorkingBitmap& band, int count) override;
  /// Checks what remains of the image data's chunks (their CRCs, the
  /// stream's checksum); the chunks after them were checked when the source
  /// was made.
  void Finish() override;
  /// An interlaced picture, decoded, before its first row: held whole anyway.
  WorkingBitmap TakeWhole() override;

  /// The file's metadata (see PngPicture::Metadata) and the gamma table of
  /// its gAMA chunk, which the samples went through.
  const PhotoMetadata& Metadata() const noexcept;
  const std::array<std::uint8_t, 256>& GammaTable() const noexcept;
  /// Whether the file is Adam7-interlaced.
  bool Interlaced() const noexcept;
  /// The header's depth and colour type, and how the picture marks transparency.
  int BitDepth() const noexcept;
  int ColorType() const noexcept;
  PngTransparency Transparency() const noexcept;
  /// Bytes an interlaced picture holds while its rows are handed out: the
  /// whole picture; 0 for one that streams.
  std::uint64_t HeldBytes() const noexcept;

private:
  struct State;
  void NextInput();
  void CheckRestOfChunkCrc();
  void DecodeUntil(std::uint32_t rowEnd);
  void DecodeInterlaced();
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
  /// `stop` ends the deflate of a large picture early: WriteRows or Finish
  /// then throw RunStopped and nothing is written.
  PngRowSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata, const StopCheck& stop = {});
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
