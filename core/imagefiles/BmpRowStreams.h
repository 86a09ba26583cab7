#pragma once
// BMP files as rows: the source is the one BMP decoder and the sink the one
// encoder. Loading a whole BMP file (WorkingBitmap::LoadFromFile,
// LoadBmpFromMemory) is the source's rows read into memory; saving one
// (WorkingBitmap::SaveToFile, SaveBmpToMemory) is the held picture run into
// the sink. Those two WorkingBitmap members are defined in BmpRowStreams.cpp,
// beside the codec they front.

#include "core/bitmap/RowStream.h"
#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/BmpHeaders.h"
#include "core/imagefiles/BmpRunLength.h"
#include "core/support/ByteSource.h"
#include "core/support/FileIO.h"

#include <QString>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velmora {

/// The rows of a BMP file, read from the file where they lie as they are
/// asked for: a band of rows is one read, whatever the file's row order, so
/// a picture of any size within the format's 4 GiB passes through in a few
/// megabytes. Run-length codes are held (they are at most the file) and
/// expanded line by line as rows are asked for.
///
/// An empty file, and a header whose width or height is 0, are an empty
/// picture: no rows. Missing pixel bytes at the end of the file read as 0,
/// as do pixels that run-length codes never reach; Gaps() says so.
class BmpRowSource : public RowSource {
public:
  /// Reads and checks the headers and colour table (see ReadBmpHead for what
  /// is refused), and walks run-length codes once. Pictures of more than
  /// `maxInclPixels` are refused; by default an uncompressed picture is
  /// bounded only by what a BMP file can hold. Also refused, with
  /// TooMuchMissingError: data that stop so short that more would be filled
  /// in than MissingPixelsWithinBound allows.
  explicit BmpRowSource(const QString& path,
                        std::uint64_t maxInclPixels = std::numeric_limits<std::uint64_t>::max());
  /// The same over `bytes`, which errors name by their name.
  explicit BmpRowSource(std::unique_ptr<ByteSource> bytes,
                        std::uint64_t maxInclPixels = std::numeric_limits<std::uint64_t>::max());
  ~BmpRowSource() override;

  void ReadRows(WorkingBitmap& band, int count) override;
  /// Whether the pixel data stopped short of the picture: the file ended
  /// (EndedEarly, also when it shrank while being read), or its image size
  /// field or its run-length codes stopped before the picture did
  /// (DamagedData). Missing padding after the last row is no gap.
  ReadGaps Gaps() const override { return gaps_; }

private:
  std::unique_ptr<ByteSource> bytes_;
  std::optional<BmpLayout> layout_;  // none for an empty file
  std::unique_ptr<BmpRunLengths> rle_;
  std::uint64_t pixelBytes_ = 0;  // bytes of rows the file holds
  ReadGaps gaps_;
  int next_ = 0;
};

/// Writes rows as a BMP file: the headers, then each band at its place, so
/// a file stored bottom row first is written from its end backwards. A
/// premultiplied 32-bit format is written un-premultiplied.
class BmpRowSink : public RowSink {
public:
  /// Throws the ImageFormatError of WriteBmpHeaders for a picture that no
  /// BMP file can hold before any file exists; ImageIoError when the file
  /// cannot be made.
  BmpRowSink(const RowFormat& format, const QString& path);
  /// The same into `memory`, which holds the file once Finish returns;
  /// `nameForErrors` names it in errors.
  BmpRowSink(const RowFormat& format, std::vector<std::uint8_t>& memory, const QString& nameForErrors);
  ~BmpRowSink() override;

  void WriteRows(WorkingBitmap& band, int count) override;
  void Finish() override;

private:
  // Puts rows at `offset` of the file; rows stored top row first come in
  // file order, one band after the other.
  void Put(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::vector<std::uint8_t> head_;
  int height_;
  std::size_t stride_;
  bool topDown_;
  bool unpremultiply_;
  std::unique_ptr<AtomicFileWriter> file_;
  std::vector<std::uint8_t>* memory_ = nullptr;
  int next_ = 0;
};

/// The picture of a complete BMP file held in `data`, as
/// WorkingBitmap::LoadFromFile reads it: BmpRowSource's rows and gaps
/// within the pixel limit of pictures held whole. Throws what the source
/// throws, naming `nameForErrors`; std::bad_alloc when memory runs out.
WorkingBitmap LoadBmpFromMemory(std::span<const std::uint8_t> data, const QString& nameForErrors,
                                ReadGaps* gaps = nullptr);

/// The bytes WorkingBitmap::SaveToFile writes for `picture`, which it
/// un-premultiplies in the same way.
std::vector<std::uint8_t> SaveBmpToMemory(WorkingBitmap& picture, const QString& nameForErrors = QString());

}  // namespace velmora
