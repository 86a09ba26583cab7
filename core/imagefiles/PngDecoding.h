#pragma once
// What reading a PNG file takes, behind the row source (PngRowSource, which
// PngPicture's loading reads whole): the file's bytes by offset, the chunks
// and their checks, the pixel plan, and the decoder that inflates,
// unfilters and converts the image data into rows. Internal to
// core/imagefiles; PngRowStreams.h and PngPicture.h are the interfaces.
//
// The steps, in order: CheckSignature, then ReadChunksBeforeImageData (every
// chunk up to the first IDAT read, checked and taken, the plan made), then
// the image data through ImageDataDecoder, then every later chunk through
// TakeLaterChunk.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngFilters.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace velmora::png {

// --- the header and the pixel plan --------------------------------------------

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 0;
  int colorType = 0;
  int interlace = 0;

  int Channels() const noexcept {
    switch (colorType) {
      case 2: return 3;
      case 4: return 2;
      case 6: return 4;
      default: return 1;
    }
  }
  /// Bytes of the unfiltered samples of `columns` pixels (fits easily: ≤ 65535 × 8).
  std::size_t RowBytes(std::uint32_t columns) const noexcept {
    return (static_cast<std::size_t>(columns) * static_cast<std::size_t>(Channels() * depth) + 7) / 8;
  }
  /// Distance to the same byte of the pixel to the left, as the filters use it.
  std::size_t FilterStep() const noexcept {
    const std::size_t bytes = static_cast<std::size_t>(Channels() * depth) / 8;
    return bytes > 1 ? bytes : 1;
  }
};

// How decoded rows turn into working-bitmap rows.
enum class RowForm {
  Index,           // 1, 4 or 8 bits: stored index = indexMap[sample]
  Gray24,          // gray 8/16 → 24 bits showing level[sample]
  Rgb24,           // RGB 8/16 → 24 bits through level (the gamma table)
  Rgba32,          // RGBA 8/16 → premultiplied 32 bits, colour through level
  GrayAlpha32,     // gray + alpha 8/16 → premultiplied 32 bits, gray without gamma
  PaletteAlpha32,  // palette with alpha tRNS → premultiplied 32 bits by bgra[index]
};

struct PixelPlan {
  RowForm form = RowForm::Index;
  int bitmapBits = 0;
  PngTransparency transparency = PngTransparency::None;
  std::array<std::uint8_t, 256> indexMap{};
  bool copyRows = false;  // sample = stored index at the same depth: whole rows copy as they are
  std::array<std::uint8_t, 256> level{};
  bool levelIsIdentity = false;  // RGB samples go through unchanged (no gAMA)
  std::array<std::array<std::uint8_t, 4>, 256> bgra{};
  std::vector<PixelColor> table;
  std::optional<PixelColor> key;
  std::optional<int> keyIndex;  // the table entry the key stands for (indexed forms)
  // Gray24 and Rgb24 with a key, when the gamma table or the cut to 8 bits can
  // give another sample the key's colour: the key's samples as the file has
  // them (16 bits wide in 16-bit files), to tell such pixels from it.
  bool guardKey = false;
  std::array<unsigned, 3> keySamples{};
  // The resolution a pHYs chunk gave, in pixels per metre; 0 without one.
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
};

/// Gives `layout` the format attributes of the plan: colour table,
/// transparent key and index, premultiplied alpha, resolution.
void ApplyPlan(const PixelPlan& plan, PixelLayout& layout);

// --- the decoder ---------------------------------------------------------------

// Inflates the image data as they arrive and turns each completed row into
// working-bitmap pixels, so that the inflated, filtered image is never held
// whole.
//
// Rows are inflated into a staging buffer of whole rows of the current pass,
// up to a megabyte, and unfiltered there in place: fewer, larger inflate calls
// cost less (zlib copies the last 32 KB of every call's output into its
// window), and the rows are still in cache when they are unfiltered.
// Inflation never asks for more than the rows the header leaves, so data
// beyond the picture are never produced: the stream is simply not read
// further. A stream that ends early, breaks, or holds an unknown filter type
// raises ImageFormatError.
class ImageDataDecoder {
public:
  ImageDataDecoder(const Header& header, const PixelPlan& plan, const QString& name);
  ~ImageDataDecoder();
  ImageDataDecoder(const ImageDataDecoder&) = delete;
  ImageDataDecoder& operator=(const ImageDataDecoder&) = delete;

  /// Where rows go: picture row y to row y − firstRow of `out` (counted from
  /// the top), which has the picture's width and bits per pixel. Without
  /// one, rows are unfiltered (and checked) only.
  void SetOutput(WorkingBitmap* out, int firstRow) noexcept {
    out_ = out;
    outFirstRow_ = firstRow;
  }
  /// Asks Decode to end with RunStopped; looked at before every inflate call.
  void SetStop(StopCheck stop) noexcept { stop_ = std::move(stop); }
  /// The next image data to inflate; they must stay in place until
  /// NeedsInput (the decoder keeps pointing into them).
  void SetInput(std::span<const std::uint8_t> data) noexcept;

  /// Inflates the input and puts rows out until the input is used up, the
  /// picture is complete, or the next row of a non-interlaced picture would
  /// be row `rowEnd`. Returns true when it stopped for want of input.
  bool Decode(std::uint32_t rowEnd = UINT32_MAX);

  /// Every row has been put out.
  bool Complete() const noexcept { return pass_ >= Passes().size(); }
  /// Every row has been inflated (perhaps not all put out yet): the image
  /// data are not read further.
  bool DataComplete() const noexcept { return Complete() || (lastBatch_ && filled_ == batchBytes_); }
  /// Rows of a non-interlaced picture put out so far.
  std::uint32_t RowsDone() const noexcept { return rowIndex_; }

  /// Once the picture is complete: inflates the rest of the stream from the
  /// input (data beyond the picture are dropped) to its end, where zlib
  /// checks the Adler-32 of everything inflated. Returns true when it wants
  /// more input, false once the end is reached. A stream that is damaged or
  /// whose checksum does not match raises ImageFormatError. Data beyond the
  /// picture are inflated up to kMaxTailBytes; a stream that goes on longer
  /// is left unchecked (its picture is whole), as is one that has no end.
  bool DecodeTail();
  static constexpr std::uint64_t kMaxTailBytes = std::uint64_t{16} << 20;

private:
  static constexpr std::size_t kStagingBytes = std::size_t{1024} << 10;

  std::span<const Adam7Pass> Passes() const noexcept;
  [[noreturn]] void Fail(const QString& problem) const;
  void StartPass();
  void StartBatch();
  void TakeRows(std::uint32_t rowEnd);

  const Header& h_;
  const PixelPlan& plan_;
  const QString& name_;
  const bool plainRgb_;  // 8-bit RGB without gamma: Sub rows take the one-pass path
  WorkingBitmap* out_ = nullptr;
  int outFirstRow_ = 0;
  StopCheck stop_;
  z_stream zs_;
  std::vector<std::uint8_t> staging_;
  std::vector<std::uint8_t> prior_;  // the unfiltered row above the staging buffer's first row
  std::size_t pass_ = 0;
  std::uint32_t columns_ = 0;
  std::uint32_t rowsLeft_ = 0;
  std::uint32_t rowIndex_ = 0;
  std::size_t rowBytes_ = 0;
  std::size_t batchBytes_ = 0;
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  bool lastBatch_ = false;  // the batch holds the picture's last rows
  int stopRc_ = 0;          // what the last inflate call returned, until its rows are taken (Z_OK: nothing)
  int lastRc_ = 0;          // what the last inflate call returned (Z_OK before the first)
  bool tailDone_ = false;   // the stream's end is reached, or checking it was given up
  std::uint64_t tailBytes_ = 0;  // bytes inflated beyond the picture
};

// --- the chunks ----------------------------------------------------------------

/// A chunk's place in the file: its length and type checked against what the
/// file holds, its CRC not yet.
struct ChunkHead {
  std::uint64_t at = 0;  // offset of its length field
  std::uint32_t length = 0;
  std::uint32_t tag = 0;
  std::uint64_t Body() const noexcept { return at + 8; }
  std::uint64_t End() const noexcept { return at + 12 + length; }
};

// What the chunks read so far have told.
struct ReadState {
  ReadState(const QString& fileName, std::uint64_t pixelLimit, const std::array<std::uint8_t, 256>& identity)
      : name(fileName), maxInclPixels(pixelLimit), gamma(identity) {}
  ReadState(const ReadState&) = delete;
  ReadState& operator=(const ReadState&) = delete;

  [[noreturn]] void Fail(const QString& problem) const;

  const QString& name;
  const std::uint64_t maxInclPixels;
  Header header;
  bool haveHeader = false;
  bool imageDataStarted = false;  // the first IDAT has come: later PLTE, tRNS, gAMA, iCCP shape nothing
  std::array<std::uint8_t, 256> gamma;
  std::optional<std::vector<PixelColor>> palette;
  std::optional<std::vector<std::uint8_t>> trns;
  PhotoMetadata metadata;
  bool seenExif = false;
  bool seenIccp = false;
  bool seenXmp = false;
  std::int32_t xPelsPerMeter = 0;  // from pHYs
  std::int32_t yPelsPerMeter = 0;
  PixelPlan plan;  // made at the first IDAT
};

/// Refuses a file that does not start with the PNG signature.
void CheckSignature(ByteSource& file, const ReadState& s);

/// The chunk at `pos`, whose length is checked against what the file holds
/// before anything behind it is read; moves `pos` past it.
ChunkHead TakeChunkHead(ByteSource& file, std::uint64_t& pos, const ReadState& s);

/// The CRC a chunk carries, over its type and `body` (the part read so far
/// continues in `crc`), checked against the file's.
std::uint32_t StartChunkCrc(std::uint32_t tag) noexcept;
void CheckChunkCrc(ByteSource& file, const ChunkHead& c, std::uint32_t crc, const ReadState& s);
/// Reads the whole body to check its CRC.
void CheckChunkCrc(ByteSource& file, const ChunkHead& c, const ReadState& s);

/// Reads, checks and takes every chunk from `pos` up to the first IDAT, whose
/// head it returns (its CRC not checked), with `pos` past it; makes the plan.
ChunkHead ReadChunksBeforeImageData(ByteSource& file, std::uint64_t& pos, ReadState& s);

/// A chunk after the image data of a complete picture, its CRC checked:
/// taken as loading takes it. False at IEND.
bool TakeLaterChunk(ByteSource& file, const ChunkHead& c, ReadState& s);

/// A chunk other than IDAT came before the picture was complete.
[[noreturn]] void FailInterrupted(const ChunkHead& c, const ReadState& s);

}  // namespace velmora::png
