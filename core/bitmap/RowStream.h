#pragma once
// Pictures as streams of rows, top row first. A source hands out the rows of a
// picture file as they are decoded; a sink writes them to a file as they come.
// Neither holds more of the picture than its format needs, so a picture of any
// size passes through a few megabytes.
//
// Rows travel in bands: working bitmaps of a few rows in the picture's own
// layout (PixelLayout), either made for the purpose (MakeBand, stored top
// row first) or a view over rows of a picture held whole
// (WorkingBitmap::RowsOf, stored in the picture's row order), so that a held
// picture is filled and handed out without a copy or a swap of its rows.
// Sources and sinks reach a band's rows through ScanLine (or BytesOfBand),
// which serves either. A band carries every format attribute of the picture,
// so pixel access on it (GetPixel, SetPixel, NearestIndex) behaves exactly as
// on the whole picture.

#include "core/bitmap/WorkingBitmap.h"

#include <cstdint>

namespace velmora {

/// What a stream of rows is, known before its first row.
struct RowFormat {
  /// The picture's width, depth and every format attribute that loading
  /// the whole file would give it: colour table, masks, the file's row order
  /// (TopDown), resolution, core format, premultiplied alpha, display
  /// format, transparent key and index.
  PixelLayout Layout;
  /// Rows of the whole picture.
  int Height = 0;

  int Width() const noexcept { return Layout.Width; }
  /// Bytes of every row of the picture, as its layout stores them.
  std::uint64_t PixelBytes() const noexcept { return std::uint64_t{Layout.Stride()} * static_cast<std::uint64_t>(Height); }
};

/// A zero-filled band of `rows` rows in `layout` with all of its format
/// attributes, stored top row first whatever the layout's row order.
/// Throws what WorkingBitmap::Create throws.
WorkingBitmap MakeBand(const PixelLayout& layout, int rows);

/// The format of `picture` as a stream: its layout and height.
RowFormat FormatOf(const WorkingBitmap& picture);

/// Where rows 0 … count−1 of `band` lie: side by side from `first`, top row
/// first when `topFirst`, else the other way round (a view over a picture
/// that keeps its bottom row first).
struct BandBytes {
  std::uint8_t* first;
  std::size_t bytes;
  bool topFirst;
};
BandBytes BytesOfBand(WorkingBitmap& band, int count) noexcept;

class RowSource;

/// Every row of `source` read into one picture in the source's format (its
/// row order included), then Finish: a picture that must be held whole.
/// Throws what Create throws for a picture beyond the pixel limit, before
/// any row is decoded, and what the source throws.
WorkingBitmap ReadWholePicture(RowSource& source);

/// Puts the rows of `picture` in the order `topDown` says, the picture's
/// appearance unchanged.
void StoreInRowOrder(WorkingBitmap& picture, bool topDown);

/// Turns rows 0 … count−1 of `picture` (counted from the top) upside down,
/// the flag that says the row order unchanged: rows of a file stored bottom
/// row first become a band's top row first, and back.
void ReverseRows(WorkingBitmap& picture, int count);

/// The rows of one picture, top row first.
class RowSource {
public:
  virtual ~RowSource() = default;
  RowSource() = default;
  RowSource(const RowSource&) = delete;
  RowSource& operator=(const RowSource&) = delete;

  /// The picture's size and layout.
  const RowFormat& Format() const noexcept { return format_; }

  /// Decodes the next `count` rows into rows 0 … count−1 of `band`, a band
  /// in Format().Layout with at least `count` rows (made by
  /// MakeBand, or a view over a held picture's rows). The
  /// rows come top row first; the caller never asks beyond the last row.
  /// Throws ImageFileError naming the file when its data cannot be decoded
  /// (the rows given before stay valid, the source is done).
  virtual void ReadRows(WorkingBitmap& band, int count) = 0;

  /// Called once after the last row: reads and checks what the file holds
  /// after the pixels, so that a file which loading refuses as a whole (a
  /// damaged chunk after the image data) is refused here too. Throws as
  /// ReadRows does.
  virtual void Finish() {}

  /// A source that already holds its whole picture upright (never one that
  /// would have to decode it for the purpose: a run frames what this gives
  /// where it lies, so a streaming source giving it would hold a whole
  /// picture) may hand it over instead of its rows, before the first row is
  /// read, in either row order: ReadWholePicture then copies nothing. Gives
  /// an empty picture when it does not (the default).
  virtual WorkingBitmap TakeWhole() { return {}; }

  /// What the reader filled in because the file did not hold it, complete
  /// after Finish.
  virtual ReadGaps Gaps() const { return {}; }

protected:
  RowFormat format_;
};

/// Writes the rows of one picture to a file as they come.
class RowSink {
public:
  /// A sink destroyed before Finish leaves the destination exactly as it was
  /// and no temporary file behind.
  virtual ~RowSink() = default;
  RowSink() = default;
  RowSink(const RowSink&) = delete;
  RowSink& operator=(const RowSink&) = delete;

  /// Writes the next `count` rows: rows 0 … count−1 of `band`, a band in
  /// the format the sink was made for (made by MakeBand, or a view over a
  /// held picture's rows). May change the band's pixels (a BMP destination
  /// un-premultiplies alpha in place). Throws
  /// ImageFileError naming the destination as soon as the file cannot be
  /// written.
  virtual void WriteRows(WorkingBitmap& band, int count) = 0;

  /// After the last row: completes the file and puts it in place of the
  /// destination. Throws ImageFileError when that fails; the destination is
  /// then unchanged.
  virtual void Finish() = 0;
};

}  // namespace velmora
