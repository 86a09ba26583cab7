/*
 * Keeps a picture as stored rows and turns the bits of a pixel into a colour and back. Create
 * gives a picture its size and depth, RowsOf lends out part of one, and the format attributes
 * decide how the bytes are read. GetPixel and SetPixel branch on depth: plain bytes, bit fields
 * through channels_, or indexes through the colour table, where NearestIndex picks the entry to
 * write. Much of the state is derived, so a new depth or new masks need UpdateChannels, and a new
 * table or transparent entry needs ClearNearestCache.
 */
#include "core/bitmap/WorkingBitmap.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/MemoryBudget.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

namespace velmora {

// The checks and the allocation come before the first change to a member, so a throw from them
// leaves the old picture whole.
void WorkingBitmap::Create(int width, int height, int bitsPerPixel, const QString& what) {
  switch (bitsPerPixel) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: throw ImageFormatError(what, QStringLiteral("unsupported bits per pixel %1").arg(bitsPerPixel));
  }
  // Tested before the casts below, which would turn a negative size into a huge unsigned one.
  if (width < 0 || height < 0) throw ImageFormatError(what, QStringLiteral("negative picture size"));
  const auto pixels = CheckedMul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  if (!pixels || *pixels > ImageLimits::max_incl_pixels)
    throw TooManyPixelsError(what, static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  const auto stride = RowStride(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(bitsPerPixel));
  // The product is taken in 64 bits and then held against size_t, which is narrower on a 32-bit
  // build.
  const auto bytes = stride ? CheckedMul(*stride, static_cast<std::uint64_t>(height)) : std::nullopt;
  if (!bytes || *bytes > std::numeric_limits<std::size_t>::max())
    throw ImageFormatError(what, QStringLiteral("picture size overflows"));

  PixelBuffer fresh(static_cast<std::size_t>(*bytes));  // allocate before touching state
  Release();
  pixels_ = std::move(fresh);
  // If one side is zero, both become zero, so an empty picture reports 0 × 0 even when it was
  // asked for as 5 × 0.
  width_ = (width == 0 || height == 0) ? 0 : width;
  height_ = (width == 0 || height == 0) ? 0 : height;
  bitsPerPixel_ = bitsPerPixel;
  stride_ = static_cast<std::size_t>(*stride);
  // Release has dropped the masks, so a new 16-bit picture gets the 5-5-5 channels here.
  UpdateChannels();
}

// The format is copied second because the sized Create resets the attributes. By then the depth is
// set, so SetMasks derives the channels for the right pixel size.
void WorkingBitmap::Create(const PixelLayout& layout, int height, const QString& what) {
  Create(layout.Width, height, layout.BitsPerPixel, what);
  CopyFormat(layout);
}

// Makes a one-row picture just to run the checks of Create on this width and depth, then drops it.
PixelLayout RowLayout(int width, int bitsPerPixel, const QString& what) {
  WorkingBitmap row;
  row.Create(width, 1, bitsPerPixel, what);
  PixelLayout layout;
  layout.Width = width;
  layout.BitsPerPixel = bitsPerPixel;
  return layout;
}

// The channels and the split colour table are left out: CopyFormat derives them again from the
// masks and the table.
PixelLayout WorkingBitmap::Layout() const {
  PixelLayout layout;
  layout.Width = width_;
  layout.BitsPerPixel = bitsPerPixel_ ? bitsPerPixel_ : 24;
  layout.ColorTable = colorTable_;
  layout.Masks = masks_;
  layout.TopDown = topDown_;
  layout.XPelsPerMeter = xPelsPerMeter_;
  layout.YPelsPerMeter = yPelsPerMeter_;
  layout.CoreFormat = coreFormat_;
  layout.PremultipliedAlpha = premultipliedAlpha_;
  layout.DisplayFormat = displayFormat_;
  layout.TransparentKey = transparentKey_;
  layout.TransparentIndex = transparentIndex_;
  return layout;
}

// Resets the source member by member, so that its size, attributes and caches agree on an empty
// picture. A new member has to be added here too, or moves and Release will miss it.
WorkingBitmap& WorkingBitmap::operator=(WorkingBitmap&& other) noexcept {
  // Without this test a self-move would clear the size and attributes while trying to keep them.
  if (this == &other) return *this;
  width_ = std::exchange(other.width_, 0);
  height_ = std::exchange(other.height_, 0);
  bitsPerPixel_ = std::exchange(other.bitsPerPixel_, 0);
  stride_ = std::exchange(other.stride_, 0);
  pixels_ = std::move(other.pixels_);
  colorTable_ = std::exchange(other.colorTable_, {});
  masks_ = std::exchange(other.masks_, std::nullopt);
  topDown_ = std::exchange(other.topDown_, false);
  xPelsPerMeter_ = std::exchange(other.xPelsPerMeter_, 0);
  yPelsPerMeter_ = std::exchange(other.yPelsPerMeter_, 0);
  coreFormat_ = std::exchange(other.coreFormat_, false);
  premultipliedAlpha_ = std::exchange(other.premultipliedAlpha_, false);
  displayFormat_ = std::exchange(other.displayFormat_, false);
  transparentKey_ = std::exchange(other.transparentKey_, std::nullopt);
  transparentIndex_ = std::exchange(other.transparentIndex_, std::nullopt);
  channels_ = std::exchange(other.channels_, {});
  packed_ = std::exchange(other.packed_, false);
  nearestCache_ = std::exchange(other.nearestCache_, {});
  tableRed_ = std::exchange(other.tableRed_, {});
  tableGreen_ = std::exchange(other.tableGreen_, {});
  tableBlue_ = std::exchange(other.tableBlue_, {});
  return *this;
}

WorkingBitmap WorkingBitmap::RowsOf(WorkingBitmap& picture, int top, int count) {
  // Comparing top with height − count avoids the sum top + count, which could overflow. A count
  // above the height makes the right side negative, so that a top of 0 is refused as well.
  if (top < 0 || count < 1 || top > picture.height_ - count) throw InternalError("WorkingBitmap::RowsOf: rows beyond the picture");
  WorkingBitmap view;
  view.CopyFormat(picture.Layout());
  view.width_ = picture.width_;
  view.height_ = count;
  view.bitsPerPixel_ = picture.bitsPerPixel_;
  view.stride_ = picture.stride_;
  // The view's rows lie side by side in the picture, its top row last
  // when the picture keeps its bottom row first.
  const int firstStored = picture.topDown_ ? top : picture.height_ - top - count;
  // With 10 rows stored bottom first, top 2 and count 3 give firstStored 5. The view's row 0 is
  // its stored row 2, thus stored row 7 of the picture, which is the picture's row 2.
  view.pixels_ = PixelBuffer::Borrow(picture.pixels_.data() + static_cast<std::size_t>(firstStored) * picture.stride_,
                                     static_cast<std::size_t>(count) * picture.stride_);
  // CopyFormat ran while the view's depth was still 0. Without this second call a 16-bit view
  // without masks would have empty channels and read as black, and a masked 32-bit view would be
  // read as plain bytes.
  view.UpdateChannels();
  return view;
}

// Goes through the setters so that the derived state follows. SetMasks uses the current depth, so
// a caller that changes the depth afterwards must call UpdateChannels itself.
void WorkingBitmap::CopyFormat(const PixelLayout& layout) {
  SetColorTable(layout.ColorTable);
  SetMasks(layout.Masks);
  SetTopDown(layout.TopDown);
  SetResolution(layout.XPelsPerMeter, layout.YPelsPerMeter);
  SetCoreFormat(layout.CoreFormat);
  SetPremultipliedAlpha(layout.PremultipliedAlpha);
  SetDisplayFormat(layout.DisplayFormat);
  SetTransparentKey(layout.TransparentKey, layout.TransparentIndex);
}

void WorkingBitmap::Release() noexcept {
  *this = WorkingBitmap();
}

void WorkingBitmap::SetColorTable(std::vector<PixelColor> table) {
  // NearestIndex keeps its distances in an array of 256, so a longer table must not get through.
  if (table.size() > 256) table.resize(256);
  for (auto& c : table) c &= 0xFFFFFFu;
  colorTable_ = std::move(table);
  tableRed_.clear();
  tableGreen_.clear();
  tableBlue_.clear();
  for (const PixelColor c : colorTable_) {
    tableRed_.push_back(static_cast<std::int32_t>(c & 0xFF));
    tableGreen_.push_back(static_cast<std::int32_t>((c >> 8) & 0xFF));
    tableBlue_.push_back(static_cast<std::int32_t>((c >> 16) & 0xFF));
  }
  // Cached results are indexes into the old table and would name wrong colours in the new one.
  ClearNearestCache();
}

void WorkingBitmap::SetMasks(std::optional<BitFieldMasks> masks) {
  masks_ = masks;
  UpdateChannels();
}

// Must run after any change of depth or masks, since pixel access relies on packed_ and channels_
// without checking them.
void WorkingBitmap::UpdateChannels() {
  packed_ = bitsPerPixel_ == 16 || (bitsPerPixel_ == 32 && masks_.has_value());
  BitFieldMasks m;
  if (masks_) m = *masks_;
  else if (bitsPerPixel_ == 16) m = {0x7C00u, 0x03E0u, 0x001Fu};  // 5-5-5
  const std::uint32_t all[3] = {m.red, m.green, m.blue};
  for (int i = 0; i < 3; ++i) {
    Channel ch;
    // Mask bits above bit 15 do not exist in a 16-bit pixel and would make the field look wider
    // than it is.
    ch.mask = bitsPerPixel_ == 16 ? (all[i] & 0xFFFFu) : all[i];
    // An empty mask keeps shift and width at 0, which both channel functions take as "no such
    // field". Counting its zeros would give a shift of 32, too far for a 32-bit value.
    if (ch.mask) {
      ch.shift = std::countr_zero(ch.mask);
      // The width runs from the lowest to the highest set bit: 0x7C00 has 10 zeros below and 17
      // above, so 32 − 17 − 10 = 5.
      ch.width = 32 - std::countl_zero(ch.mask) - ch.shift;
    }
    channels_[static_cast<std::size_t>(i)] = ch;
  }
}

// Reading widens a field of n bits to 8 by repeating its bits from the top
// (5-bit 11000 reads as 11000110), so full scale reads 255 and zero reads 0;
// fields wider than 8 bits keep their top 8 bits.
int WorkingBitmap::ReadChannel(std::uint32_t pixel, const Channel& ch) noexcept {
  // A width of 0 would keep the loop below from ever ending, as filled would not grow.
  if (ch.width == 0) return 0;
  const std::uint32_t v = (pixel & ch.mask) >> ch.shift;
  if (ch.width >= 8) return static_cast<int>(v >> (ch.width - 8)) & 0xFF;
  std::uint32_t out = 0;
  int filled = 0;
  while (filled < 8) {
    out = (out << ch.width) | v;
    filled += ch.width;
  }
  // Drops the surplus low bits of the last repeat. A 3-bit 101 grows to 101101101 (365) with 9
  // bits filled, and one shift gives 10110110, or 182.
  return static_cast<int>(out >> (filled - 8)) & 0xFF;
}

// Writing rounds each channel to the nearest level the field can hold:
// level = (c × max + 127) div 255.
std::uint32_t WorkingBitmap::WriteChannel(int value, const Channel& ch) noexcept {
  if (ch.width == 0) return 0;
  const std::uint64_t max = (ch.width >= 32) ? 0xFFFFFFFFull : ((std::uint64_t{1} << ch.width) - 1);
  // Worked in 64 bits because 255 times a 32-bit maximum does not fit in 32. For 200 in a 5-bit
  // field, (200 × 31 + 127) / 255 gives level 24, which ReadChannel returns as 198.
  const std::uint64_t level = (static_cast<std::uint64_t>(value) * max + 127) / 255;
  // The final mask keeps a field with gaps in its mask from spilling into bits it does not own.
  return static_cast<std::uint32_t>(level << ch.shift) & ch.mask;
}

// The leftmost pixel sits in the highest bits: at 4 bits an even x takes the upper half of its
// byte, and at 1 bit x = 10 is bit 5 of byte 1. Depths other than 8 and 4 are read as 1 bit, so
// callers must pass indexed rows.
int WorkingBitmap::GetIndex(const std::uint8_t* row, int x) const noexcept {
  switch (bitsPerPixel_) {
    case 8: return row[x];
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

// At 4 bits and 1 bit the neighbours in the same byte are kept, and v is cut to the field's size.
void WorkingBitmap::SetIndex(std::uint8_t* row, int x, int v) const noexcept {
  switch (bitsPerPixel_) {
    case 8: row[x] = static_cast<std::uint8_t>(v); break;
    case 4: {
      std::uint8_t& b = row[x >> 1];
      b = (x & 1) ? static_cast<std::uint8_t>((b & 0xF0) | (v & 0x0F))
                  : static_cast<std::uint8_t>((b & 0x0F) | ((v & 0x0F) << 4));
      break;
    }
    default: {
      std::uint8_t& b = row[x >> 3];
      const int bit = 7 - (x & 7);
      b = static_cast<std::uint8_t>((b & ~(1 << bit)) | ((v & 1) << bit));
      break;
    }
  }
}

PixelColor WorkingBitmap::GetPixel(int x, int y) const {
  const std::uint8_t* row = ScanLine(y);
  switch (bitsPerPixel_) {
    case 24: {
      const std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      return MakeColor(p[2], p[1], p[0]);
    }
    case 32:
      if (!packed_) {
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        return MakeColor(p[2], p[1], p[0]);
      }
      // With masks, a 32-bit pixel is decoded like a 16-bit one, only from four bytes.
      [[fallthrough]];
    case 16: {
      std::uint32_t v;
      if (bitsPerPixel_ == 16) {
        const std::uint8_t* p = row + 2 * static_cast<std::size_t>(x);
        v = static_cast<std::uint32_t>(p[0] | p[1] << 8);
      } else {
        const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        // The bytes are widened to unsigned before shifting, so that the fourth one does not land
        // in the sign bit of an int.
        v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      }
      return MakeColor(ReadChannel(v, channels_[0]), ReadChannel(v, channels_[1]), ReadChannel(v, channels_[2]));
    }
    default: {
      const auto i = static_cast<std::size_t>(GetIndex(row, x));
      return i < colorTable_.size() ? colorTable_[i] : 0;
    }
  }
}

void WorkingBitmap::SetPixel(int x, int y, PixelColor color) {
  std::uint8_t* row = ScanLine(y);
  const int r = static_cast<int>(color & 0xFF);
  const int g = static_cast<int>((color >> 8) & 0xFF);
  const int b = static_cast<int>((color >> 16) & 0xFF);
  switch (bitsPerPixel_) {
    case 24: {
      std::uint8_t* p = row + 3 * static_cast<std::size_t>(x);
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
      return;
    }
    case 32:
      if (!packed_) {
        std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        // A premultiplied picture's written colour is meant as seen: make the
        // pixel opaque so that it keeps showing exactly that colour once the
        // picture is un-premultiplied. Other 32-bit pictures keep their
        // fourth byte.
        if (premultipliedAlpha_) p[3] = 255;
        return;
      }
      [[fallthrough]];
    case 16: {
      // Bits outside the three masks (alpha, unused) keep their values.
      const std::uint32_t keep = ~(channels_[0].mask | channels_[1].mask | channels_[2].mask);
      const std::uint32_t set =
          WriteChannel(r, channels_[0]) | WriteChannel(g, channels_[1]) | WriteChannel(b, channels_[2]);
      if (bitsPerPixel_ == 16) {
        std::uint8_t* p = row + 2 * static_cast<std::size_t>(x);
        const std::uint32_t old = static_cast<std::uint32_t>(p[0] | p[1] << 8);
        const std::uint32_t v = (old & keep) | set;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
      } else {
        std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
        const std::uint32_t old = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
        const std::uint32_t v = (old & keep) | set;
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
        p[2] = static_cast<std::uint8_t>(v >> 16);
        p[3] = static_cast<std::uint8_t>(v >> 24);
      }
      return;
    }
    default:
      SetIndex(row, x, NearestIndex(color & 0xFFFFFFu));
      return;
  }
}

// Emptying the vector is enough: the next search resizes it, and the new slots start with key 0,
// meaning empty.
void WorkingBitmap::ClearNearestCache() noexcept { nearestCache_.clear(); }

// The nearest table entry is the one with the smallest squared distance
// (dr² + dg² + db²); on a tie the first such entry wins; the transparent
// entry only when it is the only one. The table never
// changes while pixels are written, so results are cached per colour.
int WorkingBitmap::NearestIndex(PixelColor color) {
  if (colorTable_.empty()) return 0;
  if (nearestCache_.empty()) nearestCache_.resize(kCacheSize);
  const std::uint32_t key = (color & 0xFFFFFFu) | 0x80000000u;
  // The product wraps at 32 bits and its top 15 bits pick one of the 32768 slots. Two colours may
  // share a slot, but the whole key is compared, so a clash costs a new search and cannot give a
  // wrong index.
  CacheSlot& slot = nearestCache_[(key * 0x9E3779B1u) >> 17];
  if (slot.key == key) return slot.index;

  const std::int32_t r = static_cast<std::int32_t>(color & 0xFF);
  const std::int32_t g = static_cast<std::int32_t>((color >> 8) & 0xFF);
  const std::int32_t b = static_cast<std::int32_t>((color >> 16) & 0xFF);
  const std::size_t n = colorTable_.size();
  // Two simple passes (all distances with their minimum, then the first entry
  // at that minimum) vectorise far better than one loop with a branch.
  std::array<std::int32_t, 256> distance;
  // The largest real distance is 3 × 255² = 195075, so the maximum of the type can stand for an
  // excluded entry below.
  std::int32_t least = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t dr = r - tableRed_[i];
    const std::int32_t dg = g - tableGreen_[i];
    const std::int32_t db = b - tableBlue_[i];
    distance[i] = dr * dr + dg * dg + db * db;
    least = std::min(least, distance[i]);
  }
  // The transparent entry stands for "no colour": a colour written into the
  // picture (a shaded frame pixel, the black line) must stay visible, so it
  // never lands there while another entry exists, even one of the same colour.
  if (transparentIndex_ && n > 1 && static_cast<std::size_t>(*transparentIndex_) < n) {
    // With black, white and red in the table and black transparent, writing black gives 0, 195075
    // and 65025. The 0 is struck out, the least becomes 65025, and red is chosen.
    distance[static_cast<std::size_t>(*transparentIndex_)] = std::numeric_limits<std::int32_t>::max();
    least = std::numeric_limits<std::int32_t>::max();
    for (std::size_t i = 0; i < n; ++i) least = std::min(least, distance[i]);
  }
  int best = 0;
  while (distance[static_cast<std::size_t>(best)] != least) ++best;
  // Replaces whatever colour held the slot before.
  slot.key = key;
  slot.index = static_cast<std::uint16_t>(best);
  return best;
}

}  // namespace velmora
