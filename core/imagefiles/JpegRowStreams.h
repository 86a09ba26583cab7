#pragma once
// JPEG files as streams of rows (RowStream.h): the file is read a piece at a
// time and decoded a few rows at a time, and a picture is encoded and written
// as its rows come. These are the program's only JPEG decoder and encoder:
// JpegPicture's whole picture is a source's rows read into memory, and its
// compressed data a sink's stream in memory. A file of one scan (baseline)
// needs a few rows of blocks whatever its size; a file of several scans
// still keeps its coefficient arrays, bounded by the decode limits.

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/support/ByteSource.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

namespace velmora {

/// JpegPicture's decode limits, with the pixel bound of a picture that
/// passes through as rows.
inline JpegPicture::DecodeLimits StreamedJpegLimits() noexcept {
  JpegPicture::DecodeLimits limits;
  limits.max_incl_pixels = ImageLimits::max_incl_streamed_pixels;
  return limits;
}

/// The rows of a JPEG file, top row first.
class JpegRowSource final : public RowSource {
public:
  /// Opens the file and reads its header with its metadata markers. Throws
  /// ImageIoError when the file cannot be read and ImageFormatError when its
  /// header is not a JPEG header. An empty file is taken as it is; Start
  /// refuses it. The limits can lower StreamedJpegLimits(), never raise them.
  explicit JpegRowSource(const QString& path, const JpegPicture::DecodeLimits& limits = StreamedJpegLimits());
  /// The same over `bytes`, which errors name by their name.
  explicit JpegRowSource(std::unique_ptr<ByteSource> bytes,
                         const JpegPicture::DecodeLimits& limits = StreamedJpegLimits());
  ~JpegRowSource() override;

  /// Facts of the header, as JpegPicture gives them.
  int Width() const noexcept;
  int Height() const noexcept;
  bool Grayscale() const noexcept;
  int Components() const noexcept;
  bool AdobeMarker() const noexcept;
  bool MultiScan() const noexcept;
  std::uint64_t CoefficientBytes() const noexcept;
  /// As JpegPicture::Metadata: after Start, a four-component file's profile
  /// is dropped (it described the inks).
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }

  /// Asks Start for libjpeg's reduced decoding, for a picture to be looked
  /// at rather than framed: each side becomes side × eighths ÷ 8, rounded
  /// up, in 24-bit rows top row first (a gray file's levels in all three
  /// channels, not dithered). 8, the default, is the full decoding. Only for
  /// files of one or three components; Start refuses four when reduced.
  /// Call before Start.
  void SetScale(int eighths);

  /// Called once, after the header's facts are read and before ReadRows:
  /// refuses what the limits given refuse (see JpegPicture), starts the
  /// decoder and sets Format(): the picture that JpegPicture describes (8
  /// bits with its gray levels for one component, 24 bits otherwise,
  /// bottom-up, the file's JFIF density as its resolution). Throws
  /// ImageFileError naming the file.
  void Start();

  /// Ends Start (which takes in every scan of a file of several scans) and
  /// ReadRows with RunStopped once `stop` asks for it, looked at every row
  /// of blocks. Call before Start.
  void WatchStop(StopCheck stop);

  void ReadRows(WorkingBitmap& band, int count) override;
  /// Judges what was filled in, then reads what follows the last row.
  void Finish() override;
  ReadGaps Gaps() const override { return gaps_; }

private:
  void ReadHeader();
  /// Runs `step` unless an error came before; an error of the file or a
  /// stop leaves the decoder done, so every later call throws it again.
  template <typename Step>
  void Guarded(Step&& step);

  struct State;
  std::unique_ptr<State> state_;
  QString path_;
  JpegPicture::DecodeLimits limits_;
  int eighths_ = 8;
  PhotoMetadata metadata_;
  ReadGaps gaps_;
};

/// Writes a JPEG file as its rows come, the same bytes whatever the bands:
/// a baseline YCbCr file as JpegPicture describes it, at `quality` (clamped
/// to 1 to 100), 4:4:4 when `fullChroma`, with `metadata`'s markers.
class JpegRowSink final : public RowSink {
public:
  /// Throws ImageFormatError naming `path` for an empty picture or a side
  /// beyond 65500 pixels, before any file is created, and ImageIoError when
  /// the file cannot be created.
  JpegRowSink(const RowFormat& format, const QString& path, int quality, bool fullChroma,
              const PhotoMetadata& metadata);
  /// The same stream into `out`, which it replaces, instead of a file;
  /// `name` stands for the destination in errors.
  JpegRowSink(const RowFormat& format, QByteArray& out, const QString& name, int quality, bool fullChroma,
              const PhotoMetadata& metadata);
  ~JpegRowSink() override;

  /// Takes the band's rows as they are stored, top row first or bottom row
  /// first, so a picture held whole can be written as one band in place.
  void WriteRows(WorkingBitmap& band, int count) override;
  void Finish() override;

private:
  JpegRowSink(const RowFormat& format, const QString& path, QByteArray* memory, int quality, bool fullChroma,
              const PhotoMetadata& metadata);
  [[noreturn]] void Fail();

  struct State;
  std::unique_ptr<State> state_;
  QString path_;
  int height_ = 0;
  int written_ = 0;
};

}  // namespace velmora
