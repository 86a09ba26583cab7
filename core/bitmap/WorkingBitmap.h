#pragma once
// The in-memory picture of one framing run.
//
// Rows are kept exactly as a BMP file stores them: each row padded to
// ((width × bits + 31) div 32) × 4 bytes, bottom row first unless TopDown(),
// indexed pixels packed most significant bits first, 24-bit pixels as blue,
// green, red, 32-bit pixels as blue, green, red and a fourth byte, 16-bit
// pixels little-endian. So loading and saving a BMP is one block copy, and the
// renderer may work on ScanLine() rows directly.
//
// Coordinates: (0, 0) is the top-left pixel whatever the row order.

#include "core/bitmap/PixelBuffer.h"

#include <QString>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora {

/// red | green << 8 | blue << 16; bits 24-31 are always 0.
using PixelColor = std::uint32_t;

constexpr PixelColor MakeColor(int red, int green, int blue) {
  return static_cast<PixelColor>(red) | static_cast<PixelColor>(green) << 8 | static_cast<PixelColor>(blue) << 16;
}

/// Red, green and blue masks of a 16- or 32-bit picture stored with bit fields.
struct BitFieldMasks {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  friend bool operator==(const BitFieldMasks&, const BitFieldMasks&) = default;
};

/// How the rows of a picture are stored and what their bytes mean, without
/// the rows: what a reader knows of a picture before its first row, and what
/// a writer and the framer need to know of it. A picture made in a layout
/// (WorkingBitmap::Create) and its pixel access behave exactly as the
/// picture the layout was taken from (WorkingBitmap::Layout).
struct PixelLayout {
  int Width = 0;
  /// 1, 4, 8, 16, 24 or 32.
  int BitsPerPixel = 24;
  /// Up to 256 entries (see WorkingBitmap::ColorTable).
  std::vector<PixelColor> ColorTable;
  std::optional<BitFieldMasks> Masks;
  /// The rows are stored top row first (a file's row order).
  bool TopDown = false;
  std::int32_t XPelsPerMeter = 0;
  std::int32_t YPelsPerMeter = 0;
  bool CoreFormat = false;
  bool PremultipliedAlpha = false;
  bool DisplayFormat = false;
  std::optional<PixelColor> TransparentKey;
  std::optional<int> TransparentIndex;

  /// Bytes per stored row, a multiple of 4.
  std::size_t Stride() const noexcept {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(Width) * static_cast<std::uint64_t>(BitsPerPixel) + 31) / 32 * 4);
  }
  friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

/// The layout of rows of `width` pixels at `bitsPerPixel`, every other
/// attribute at its default. Throws what WorkingBitmap::Create throws for
/// one such row (a bad depth, a row beyond ImageLimits), so a reader that
/// takes a file's width learns at once that no picture of it can be made.
PixelLayout RowLayout(int width, int bitsPerPixel, const QString& what = QString());

/// What a reader filled in because the file did not hold it. The picture still
/// comes out whole; these say that part of it was made up on the way.
struct ReadGaps {
  /// The file ended before the picture's data did, and the rest was filled in.
  bool EndedEarly = false;
  /// Data inside the file could not be decoded, and that part was filled in.
  bool DamagedData = false;
  /// The file holds more pictures (pages, frames) than the first, which
  /// alone was read. Nothing was filled in, so Any() leaves it out.
  bool FirstPictureOnly = false;
  bool Any() const noexcept { return EndedEarly || DamagedData; }
  friend bool operator==(const ReadGaps&, const ReadGaps&) = default;
};

class WorkingBitmap {
public:
  /// An empty picture, 0 × 0.
  WorkingBitmap() = default;
  WorkingBitmap(const WorkingBitmap&) = default;
  WorkingBitmap& operator=(const WorkingBitmap&) = default;
  /// Takes the pixels over; the source is left an empty 0 × 0 picture.
  WorkingBitmap(WorkingBitmap&& other) noexcept { *this = std::move(other); }
  WorkingBitmap& operator=(WorkingBitmap&& other) noexcept;

  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Empty() const noexcept { return width_ == 0 || height_ == 0; }

  /// The colour that pixel (x, y) shows. Indexed pixels go through the colour
  /// table (an index beyond it shows black); 16-bit and masked channels are
  /// widened to 8 bits by repeating their bits; the fourth byte of a 32-bit
  /// pixel never shows. Callers pass 0 ≤ x < Width(), 0 ≤ y < Height().
  PixelColor GetPixel(int x, int y) const;

  /// Stores `color` as closely as the layout can hold it (see the .cpp for the
  /// nearest-colour and rounding rules). A later GetPixel returns the stored
  /// colour, which for indexed and 16-bit layouts can differ from `color`.
  void SetPixel(int x, int y, PixelColor color);

  // --- layout and storage ---------------------------------------------------

  /// Replaces the picture with a zero-filled one of the given size and bits
  /// per pixel (1, 4, 8, 16, 24 or 32) and resets every format attribute.
  /// Throws ImageFormatError for a size beyond ImageLimits or a bad depth
  /// (`what` names the file in the message), std::bad_alloc when memory runs out.
  void Create(int width, int height, int bitsPerPixel, const QString& what = QString());
  /// As above in `layout`, with its every attribute.
  void Create(const PixelLayout& layout, int height, const QString& what = QString());

  /// A view over rows `top` … top + count − 1 of `picture` (0 ≤ top,
  /// 1 ≤ count, top + count ≤ its height): a picture of `count` rows in its
  /// layout, row order and format attributes whose pixels are the picture's
  /// own, so that writing to the view writes to the picture. It must not
  /// outlive the picture's pixels; a copy of it is an ordinary picture with
  /// a copy of the rows.
  static WorkingBitmap RowsOf(WorkingBitmap& picture, int top, int count);

  /// Width, depth and every format attribute of the picture; a picture
  /// never made has the depth it is written with, 24.
  PixelLayout Layout() const;

  /// Takes every format attribute of `layout` (colour table, masks, row
  /// order, resolution, core and display format, premultiplied alpha,
  /// transparent key and index); size, depth and pixels stay.
  void CopyFormat(const PixelLayout& layout);

  /// Frees the pixels and attributes; the picture is 0 × 0 again.
  void Release() noexcept;

  int BitsPerPixel() const noexcept { return bitsPerPixel_; }
  /// Bytes per stored row, a multiple of 4.
  std::size_t Stride() const noexcept { return stride_; }
  /// Stride × height: the pixel bytes of a BMP file.
  std::size_t ImageSize() const noexcept { return pixels_.size(); }
  /// All rows in stored order (bottom row first unless TopDown()).
  std::uint8_t* Bits() noexcept { return pixels_.data(); }
  const std::uint8_t* Bits() const noexcept { return pixels_.data(); }
  /// Row y counted from the top.
  std::uint8_t* ScanLine(int y) noexcept { return pixels_.data() + RowOffset(y); }
  const std::uint8_t* ScanLine(int y) const noexcept { return pixels_.data() + RowOffset(y); }

  // --- format attributes ----------------------------------------------------

  /// Up to 256 entries. Gives the pixel colours at 1, 4 and 8 bits per pixel;
  /// optional and unused by pixel access at higher depths (written out with
  /// the picture).
  const std::vector<PixelColor>& ColorTable() const noexcept { return colorTable_; }
  void SetColorTable(std::vector<PixelColor> table);

  /// Bit-field masks of a 16- or 32-bit picture stored with compression 3.
  const std::optional<BitFieldMasks>& Masks() const noexcept { return masks_; }
  void SetMasks(std::optional<BitFieldMasks> masks);

  bool TopDown() const noexcept { return topDown_; }
  /// Changes only the flag that says how rows are stored: the bytes of
  /// Bits() are not moved, so rows read through ScanLine() flip.
  void SetTopDown(bool topDown) noexcept { topDown_ = topDown; }

  std::int32_t XPelsPerMeter() const noexcept { return xPelsPerMeter_; }
  std::int32_t YPelsPerMeter() const noexcept { return yPelsPerMeter_; }
  void SetResolution(std::int32_t x, std::int32_t y) noexcept { xPelsPerMeter_ = x; yPelsPerMeter_ = y; }

  /// Came from a file with the 12-byte core header.
  bool CoreFormat() const noexcept { return coreFormat_; }
  void SetCoreFormat(bool on) noexcept { coreFormat_ = on; }

  /// A 32-bit picture whose fourth byte is alpha and whose colour bytes are
  /// already multiplied by it.
  bool PremultipliedAlpha() const noexcept { return premultipliedAlpha_; }
  void SetPremultipliedAlpha(bool on) noexcept { premultipliedAlpha_ = on; }

  /// The colour marked as transparent (PNG single-colour transparency).
  const std::optional<PixelColor>& TransparentKey() const noexcept { return transparentKey_; }
  /// The colour table entry that the key stands for, when it came from one.
  /// A palette may hold the key's colour in several entries of which only
  /// one is transparent, so the colour alone cannot say which entry to mark.
  const std::optional<int>& TransparentIndex() const noexcept { return transparentIndex_; }
  /// Sets the key, and the entry it stands for (none: the key is a colour only).
  void SetTransparentKey(std::optional<PixelColor> key, std::optional<int> index = std::nullopt) noexcept {
    transparentKey_ = key;
    transparentIndex_ = key ? index : std::nullopt;
    ClearNearestCache();  // the transparent entry is never a nearest colour
  }

  /// Expanded from a run-length BMP: 32 bits without masks; written back
  /// uncompressed with resolution 0.
  bool DisplayFormat() const noexcept { return displayFormat_; }
  void SetDisplayFormat(bool on) noexcept { displayFormat_ = on; }

  // --- files and other pictures ----------------------------------------------

  /// Replaces the content with the picture of a BMP file. Throws an
  /// ImageFileError naming the file; the picture is unchanged then. `gaps`,
  /// when given, learns whether the file's pixel data stopped short.
  /// (This and SaveToFile are the front doors of the BMP codec and are
  /// defined beside it, in core/imagefiles/BmpRowStreams.cpp.)
  void LoadFromFile(const QString& path, ReadGaps* gaps = nullptr);
  /// Writes the picture as a BMP file, atomically. A premultiplied 32-bit
  /// picture is un-premultiplied in place first.
  void SaveToFile(const QString& path);

  /// Fills the picture from the decoded picture of a file format: anything
  /// that gives its pixels as Bitmap() (decoding them if needed) and
  /// TakeBitmap(), as the JPEG and PNG pictures do. The source keeps its copy.
  template <class Decoded>
    requires requires(Decoded& d) { { d.Bitmap() } -> std::convertible_to<const WorkingBitmap&>; }
  void Assign(Decoded& source) {
    WorkingBitmap copy(source.Bitmap());
    *this = std::move(copy);
  }
  /// As above, taking the decoded buffer over instead of copying it.
  template <class Decoded>
    requires(!std::is_lvalue_reference_v<Decoded>) &&
            requires(Decoded& d) { { d.TakeBitmap() } -> std::same_as<WorkingBitmap>; }
  void Assign(Decoded&& source) {
    *this = source.TakeBitmap();
  }

  // --- row-level access for fast paths ----------------------------------------

  /// Index of pixel x in an indexed row (1, 4 or 8 bits per pixel).
  int GetIndex(const std::uint8_t* row, int x) const noexcept;
  /// Stores index v at pixel x of an indexed row.
  void SetIndex(std::uint8_t* row, int x, int v) const noexcept;
  /// Index of the colour table entry nearest to `color` (cached); never the
  /// transparent entry while the table has another.
  int NearestIndex(PixelColor color);

private:
  std::size_t RowOffset(int y) const noexcept {
    const int stored = topDown_ ? y : height_ - 1 - y;
    return static_cast<std::size_t>(stored) * stride_;
  }
  struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    int width = 0;
  };
  void UpdateChannels();
  static int ReadChannel(std::uint32_t pixel, const Channel& ch) noexcept;
  static std::uint32_t WriteChannel(int value, const Channel& ch) noexcept;
  void ClearNearestCache() noexcept;

  int width_ = 0;
  int height_ = 0;
  int bitsPerPixel_ = 0;
  std::size_t stride_ = 0;
  PixelBuffer pixels_;
  std::vector<PixelColor> colorTable_;
  std::optional<BitFieldMasks> masks_;
  bool topDown_ = false;
  std::int32_t xPelsPerMeter_ = 0;
  std::int32_t yPelsPerMeter_ = 0;
  bool coreFormat_ = false;
  bool premultipliedAlpha_ = false;
  bool displayFormat_ = false;
  std::optional<PixelColor> transparentKey_;
  std::optional<int> transparentIndex_;

  // Derived from the layout and masks; 16-bit pictures without masks use 5-5-5.
  std::array<Channel, 3> channels_{};
  bool packed_ = false;  // 16 bits, or 32 bits with masks

  // Direct-mapped cache of nearest-colour look-ups; key 0 means empty
  // (keys carry bit 31 so that black is a valid key).
  static constexpr std::size_t kCacheSize = std::size_t{1} << 15;
  struct CacheSlot {
    std::uint32_t key = 0;
    std::uint16_t index = 0;
  };
  std::vector<CacheSlot> nearestCache_;
  // The colour table's channels side by side, so that the distance loop
  // of the nearest-colour search vectorises.
  std::vector<std::int32_t> tableRed_, tableGreen_, tableBlue_;
};

}  // namespace velmora
