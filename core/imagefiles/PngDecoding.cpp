// Decoding PNG files: the walk over the chunks, inflating and unfiltering the
// image data, and turning the samples into the working bitmap's pixels, for
// the row source (PngRowStreams.cpp).

#include "core/imagefiles/PngChunks.h"
#include "core/imagefiles/PngDecoding.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngFilters.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/FileIO.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace velmora {
namespace png {
namespace {


constexpr std::uint32_t kMaxInclChunkLength = 0x7FFFFFFFu;
constexpr std::uint32_t kMaxInclSide = 65535;

std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

unsigned Be16(const std::uint8_t* p) noexcept { return static_cast<unsigned>(p[0]) << 8 | p[1]; }

// A chunk type for messages: its letters, or escapes for bytes that are not.
QString TagName(std::uint32_t tag) {
  QString s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (tag >> shift) & 0xFF;
    if (c >= 0x20 && c < 0x7F) s += QChar(static_cast<char16_t>(c));
    else s += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
  }
  return s;
}

// Bit 5 of the first type byte clear (an upper-case letter) marks a chunk that
// a reader must understand.
bool IsCritical(std::uint32_t tag) noexcept { return (tag & 0x20000000u) == 0; }

bool AllowedCombination(int colorType, int depth) noexcept {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

bool IsIdentity(const std::array<std::uint8_t, 256>& table) noexcept {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] != i) return false;
  return true;
}

// The gray levels of colour types 0 and 4: 2^s entries, entry n being
// n × 255 / (2^s − 1) through the gamma table, with s the bit depth, but 4
// for 2-bit files (whose samples then sit at every fifth level) and 8 for
// 16-bit files (whose samples are cut to their high byte).
std::vector<PixelColor> GrayLevels(int depth, const std::array<std::uint8_t, 256>& gamma) {
  const int s = depth == 2 ? 4 : (depth == 16 ? 8 : depth);
  const int count = 1 << s;
  std::vector<PixelColor> levels(static_cast<std::size_t>(count));
  for (int n = 0; n < count; ++n) {
    const int g = gamma[static_cast<std::size_t>(n * 255 / (count - 1))];
    levels[static_cast<std::size_t>(n)] = MakeColor(g, g, g);
  }
  return levels;
}

// Decides, from everything read before the image data, what the working
// bitmap becomes and how each decoded sample maps into it.
PixelPlan MakePlan(const Header& h, const std::array<std::uint8_t, 256>& gamma,
                   const std::optional<std::vector<PixelColor>>& palette,
                   const std::optional<std::vector<std::uint8_t>>& trns) {
  PixelPlan plan;
  for (std::size_t i = 0; i < 256; ++i) plan.indexMap[i] = static_cast<std::uint8_t>(i);
  const int d = h.depth;
  const unsigned sampleMask = d >= 8 ? 0xFFu : (1u << d) - 1;
  // Narrower files use the tRNS value's low bits, where the standard puts it.
  // The picture keeps only the high byte of a 16-bit sample, and writes 8-bit
  // files, so a 16-bit key can stand only for a level that 8 bits hold: one
  // whose low byte repeats its high byte, as 8-bit levels widen to 16 bits
  // (v × 257). A key between two such levels is no colour of the picture;
  // its high byte would name the level below, whose pixels the file keeps
  // opaque, so such a key marks no pixel at all.
  auto keySample = [&](const std::uint8_t* p) -> std::optional<unsigned> {
    if (d != 16) return Be16(p) & sampleMask;
    if (p[0] != p[1]) return std::nullopt;
    return p[0];
  };

  switch (h.colorType) {
    case 0: {
      const std::vector<PixelColor> levels = GrayLevels(d, gamma);
      // A tRNS chunk too short to hold a gray value cannot mark one; it is
      // ignored like any ancillary chunk this program cannot use.
      const std::optional<unsigned> sample =
          trns && trns->size() >= 2 ? keySample(trns->data()) : std::nullopt;
      if (sample) plan.transparency = PngTransparency::SingleColor;
      if (d <= 4) {
        plan.form = RowForm::Index;
        plan.bitmapBits = d == 1 ? 1 : 4;
        if (d == 2)
          for (std::size_t v = 0; v < 4; ++v) plan.indexMap[v] = static_cast<std::uint8_t>(5 * v);
        plan.copyRows = d != 2;
        if (sample) {
          // Steep gamma can give several levels one colour: the entry, not
          // the colour, says which pixels are transparent.
          plan.keyIndex = plan.indexMap[*sample];
          plan.key = levels[static_cast<std::size_t>(*plan.keyIndex)];
        }
      } else {
        plan.form = RowForm::Gray24;
        plan.bitmapBits = 24;
        for (std::size_t v = 0; v < 256; ++v) plan.level[v] = Channel(levels[v], 0);
        if (sample) {
          plan.key = levels[*sample];
          plan.guardKey = d == 16 || !IsIdentity(gamma);
          plan.keySamples = {Be16(trns->data()) & (d == 16 ? 0xFFFFu : 0xFFu), 0, 0};
        }
      }
      plan.table = levels;
      break;
    }
    case 2: {
      plan.form = RowForm::Rgb24;
      plan.bitmapBits = 24;
      plan.level = gamma;
      plan.levelIsIdentity = IsIdentity(gamma);
      if (trns && trns->size() >= 6) {
        const std::uint8_t* t = trns->data();
        const std::optional<unsigned> r = keySample(t), g = keySample(t + 2), b = keySample(t + 4);
        if (r && g && b) {
          plan.transparency = PngTransparency::SingleColor;
          plan.key = MakeColor(gamma[*r], gamma[*g], gamma[*b]);
          plan.guardKey = d == 16 || !plan.levelIsIdentity;
          const unsigned m = d == 16 ? 0xFFFFu : 0xFFu;
          plan.keySamples = {Be16(t) & m, Be16(t + 2) & m, Be16(t + 4) & m};
        }
      }
      break;
    }
    case 3: {
      const std::vector<PixelColor>& entries = *palette;
      plan.table = entries;
      // One colour can stand for transparency only when it is fully
      // transparent: a partly transparent entry taken as the key would be
      // written fully transparent. So a tRNS that leaves exactly one entry
      // below 255, and that one at 0, gives a key; every other tRNS gives
      // alpha, as partial entries need it.
      std::optional<std::size_t> clear;
      if (trns) {
        const auto opaque = static_cast<std::size_t>(std::count(trns->begin(), trns->end(), std::uint8_t{255}));
        const auto zero = std::find(trns->begin(), trns->end(), std::uint8_t{0});
        if (trns->size() - opaque == 1 && zero != trns->end())
          clear = static_cast<std::size_t>(zero - trns->begin());
        plan.transparency = clear ? PngTransparency::SingleColor : PngTransparency::Alpha;
      }
      if (plan.transparency == PngTransparency::Alpha) {
        plan.form = RowForm::PaletteAlpha32;
        plan.bitmapBits = 32;
        for (std::size_t i = 0; i < 256; ++i) {
          const unsigned a = i < trns->size() ? (*trns)[i] : 255u;
          const PixelColor c = i < entries.size() ? entries[i] : 0;  // beyond the palette: black
          auto mix = [&](int shift) { return static_cast<std::uint8_t>((a * ((c >> shift) & 0xFF) + 255) / 256); };
          plan.bgra[i] = {mix(16), mix(8), mix(0), static_cast<std::uint8_t>(a)};
        }
      } else {
        plan.form = RowForm::Index;
        plan.bitmapBits = d == 1 ? 1 : (d <= 4 ? 4 : 8);
        plan.copyRows = d != 2;
        if (clear) {
          // The entry is kept with the key: the palette may hold its colour
          // again in entries that stay opaque. An index beyond the palette
          // shows black.
          plan.keyIndex = static_cast<int>(*clear);
          plan.key = *clear < entries.size() ? entries[*clear] : 0;
        }
      }
      break;
    }
    case 4:
      plan.form = RowForm::GrayAlpha32;
      plan.bitmapBits = 32;
      plan.transparency = PngTransparency::Alpha;
      plan.table = GrayLevels(d, gamma);
      break;
    default:  // 6
      plan.form = RowForm::Rgba32;
      plan.bitmapBits = 32;
      plan.transparency = PngTransparency::Alpha;
      plan.level = gamma;
      break;
  }
  return plan;
}

inline std::uint8_t Premultiply(unsigned a, unsigned c) noexcept {
  return static_cast<std::uint8_t>((a * c + 127) / 255);
}

// The gamma table and the cut of 16-bit samples to their high byte can give
// an opaque pixel exactly the key's colour, and the key would then make it
// transparent in the file written. Such a pixel moves one level off the key
// in every channel whose sample differs from the key's, towards its own
// sample: where that sample lies tells on which side of the key's level its
// true colour is, and one level is no further than the rounding already took
// it. `raw` holds the row's samples (`channels` of `bs` bytes per pixel),
// `out` the row's blue, green, red pixels `step` bytes apart.
void KeepOpaqueOffKey(const PixelPlan& plan, const std::uint8_t* raw, std::size_t n, std::size_t channels,
                      std::size_t bs, std::uint8_t* out, std::size_t step) noexcept {
  const PixelColor key = *plan.key;
  const std::uint8_t keyBgr[3] = {Channel(key, 16), Channel(key, 8), Channel(key, 0)};
  for (std::size_t k = 0; k < n; ++k, raw += channels * bs, out += step) {
    if (out[0] != keyBgr[0] || out[1] != keyBgr[1] || out[2] != keyBgr[2]) continue;
    for (std::size_t c = 0; c < channels; ++c) {
      const unsigned sample = bs == 2 ? Be16(raw + 2 * c) : raw[c];
      const unsigned keySample = plan.keySamples[c];
      if (sample == keySample) continue;
      std::uint8_t& level = out[2 - c];  // red, green, blue are bytes 2, 1, 0
      const bool up = sample > keySample ? level < 255 : level == 0;
      level = static_cast<std::uint8_t>(up ? level + 1 : level - 1);
    }
    if (channels == 1) out[0] = out[1] = out[2];  // a gray pixel stays gray
  }
}

// Puts one unfiltered row of a pass into a row of the working bitmap's
// layout (`out` has it): `columns` pixels going to x = x0, x0 + dx, ...
void EmitRow(const PixelPlan& plan, const Header& h, const std::uint8_t* raw, std::uint32_t columns, int x0, int dx,
             std::uint8_t* row, const WorkingBitmap& out) {
  const std::size_t n = columns;
  const int d = h.depth;
  const std::size_t bs = d == 16 ? 2 : 1;  // bytes per sample at depth 8 and 16; the high byte comes first
  switch (plan.form) {
    case RowForm::Index: {
      if (plan.copyRows && dx == 1) {
        std::memcpy(row, raw, h.RowBytes(columns));
        return;
      }
      const unsigned mask = d == 8 ? 0xFFu : (1u << d) - 1;
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t bit = k * static_cast<std::size_t>(d);
        const unsigned v = (raw[bit >> 3] >> (8 - d - static_cast<int>(bit & 7))) & mask;
        out.SetIndex(row, x0 + static_cast<int>(k) * dx, plan.indexMap[v]);
      }
      return;
    }
    case RowForm::Gray24: {
      std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
      const std::size_t step = 3 * static_cast<std::size_t>(dx);
      for (std::size_t k = 0; k < n; ++k, p += step) {
        const std::uint8_t g = plan.level[raw[k * bs]];
        p[0] = g;
        p[1] = g;
        p[2] = g;
      }
      if (plan.guardKey) KeepOpaqueOffKey(plan, raw, n, 1, bs, row + 3 * static_cast<std::size_t>(x0), step);
      return;
    }
    case RowForm::Rgb24: {
      std::uint8_t* p = row + 3 * static_cast<std::size_t>(x0);
      const std::size_t step = 3 * static_cast<std::size_t>(dx);
      const auto& g = plan.level;
      const std::uint8_t* const samples = raw;
      std::uint8_t* const first = p;
      if (bs == 1 && plan.levelIsIdentity) {
        for (std::size_t k = 0; k < n; ++k, p += step, raw += 3) {
          const std::uint8_t r = raw[0], gr = raw[1], b = raw[2];
          p[0] = b;
          p[1] = gr;
          p[2] = r;
        }
      } else if (bs == 1) {
        for (std::size_t k = 0; k < n; ++k, p += step, raw += 3) {
          const std::uint8_t r = g[raw[0]], gr = g[raw[1]], b = g[raw[2]];
          p[0] = b;
          p[1] = gr;
          p[2] = r;
        }
      } else {
        for (std::size_t k = 0; k < n; ++k, p += step, raw += 6) {
          const std::uint8_t r = g[raw[0]], gr = g[raw[2]], b = g[raw[4]];
          p[0] = b;
          p[1] = gr;
          p[2] = r;
        }
      }
      if (plan.guardKey) KeepOpaqueOffKey(plan, samples, n, 3, bs, first, step);
      return;
    }
    case RowForm::Rgba32: {
      std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0);
      const std::size_t step = 4 * static_cast<std::size_t>(dx);
      const auto& g = plan.level;
      for (std::size_t k = 0; k < n; ++k, p += step, raw += 4 * bs) {
        const unsigned a = raw[3 * bs];
        p[0] = Premultiply(a, g[raw[2 * bs]]);
        p[1] = Premultiply(a, g[raw[bs]]);
        p[2] = Premultiply(a, g[raw[0]]);
        p[3] = static_cast<std::uint8_t>(a);
      }
      return;
    }
    case RowForm::GrayAlpha32: {
      std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0);
      const std::size_t step = 4 * static_cast<std::size_t>(dx);
      for (std::size_t k = 0; k < n; ++k, p += step, raw += 2 * bs) {
        const unsigned a = raw[bs];
        const std::uint8_t v = Premultiply(a, raw[0]);
        p[0] = v;
        p[1] = v;
        p[2] = v;
        p[3] = static_cast<std::uint8_t>(a);
      }
      return;
    }
    case RowForm::PaletteAlpha32: {
      std::uint8_t* p = row + 4 * static_cast<std::size_t>(x0);
      const std::size_t step = 4 * static_cast<std::size_t>(dx);
      const unsigned mask = d == 8 ? 0xFFu : (1u << d) - 1;
      for (std::size_t k = 0; k < n; ++k, p += step) {
        const std::size_t bit = k * static_cast<std::size_t>(d);
        const unsigned v = (raw[bit >> 3] >> (8 - d - static_cast<int>(bit & 7))) & mask;
        std::memcpy(p, plan.bgra[v].data(), 4);
      }
      return;
    }
  }
}

// A zlib stream of a metadata chunk, inflated in pieces up to `maxIncl`
// bytes; nothing when it is damaged, ends early or would inflate to more.
class BoundedInflate {
public:
  explicit BoundedInflate(qsizetype maxIncl) : maxIncl_(maxIncl) {
    std::memset(&zs_, 0, sizeof zs_);
    ok_ = inflateInit(&zs_) == Z_OK;
    if (!ok_) rc_ = Z_STREAM_ERROR;
  }
  ~BoundedInflate() {
    if (ok_) inflateEnd(&zs_);
  }
  BoundedInflate(const BoundedInflate&) = delete;
  BoundedInflate& operator=(const BoundedInflate&) = delete;

  /// Inflates the next piece of the stream; false once more input changes nothing.
  bool Feed(std::span<const std::uint8_t> in) {
    if (rc_ != Z_OK && rc_ != Z_BUF_ERROR) return false;
    zs_.next_in = const_cast<Bytef*>(in.data());  // only read by zlib
    zs_.avail_in = static_cast<uInt>(in.size());  // pieces are below 2^31
    for (;;) {
      const qsizetype used = out_.size();
      const qsizetype room = std::min<qsizetype>(qsizetype{64} << 10, maxIncl_ + 1 - used);
      if (room <= 0) {  // more than the bound
        rc_ = Z_DATA_ERROR;
        return false;
      }
      out_.resize(used + room);
      zs_.next_out = reinterpret_cast<Bytef*>(out_.data() + used);
      zs_.avail_out = static_cast<uInt>(room);
      rc_ = inflate(&zs_, Z_NO_FLUSH);
      out_.resize(used + room - static_cast<qsizetype>(zs_.avail_out));
      if (rc_ != Z_OK && rc_ != Z_BUF_ERROR) return false;        // the end, or damage
      if (zs_.avail_in == 0 && zs_.avail_out != 0) return true;  // wants the next piece
    }
  }

  /// The inflated bytes when the stream ended within the bound.
  std::optional<QByteArray> Result() && {
    if (rc_ != Z_STREAM_END || out_.size() > maxIncl_) return std::nullopt;
    return std::move(out_);
  }

private:
  qsizetype maxIncl_;
  z_stream zs_;
  bool ok_ = false;
  int rc_ = Z_OK;
  QByteArray out_;
};

// A chunk's body as its reader takes it: its first bytes, or in pieces.
struct ChunkBody {
  ByteSource& file;
  const ChunkHead& c;

  std::size_t size() const noexcept { return c.length; }
  std::vector<std::uint8_t> Head(std::size_t n) const {
    std::vector<std::uint8_t> v(std::min<std::size_t>(n, c.length));
    file.Copy(c.Body(), v);
    return v;
  }
  QByteArray Bytes(std::size_t from, std::size_t n) const {
    QByteArray b(static_cast<qsizetype>(n), Qt::Uninitialized);
    file.Copy(c.Body() + from, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(b.data()), n));
    return b;
  }
  void Pieces(std::size_t from, const std::function<bool(std::span<const std::uint8_t>)>& take) const {
    file.Pieces(c.Body() + from, c.length - from, take);
  }
};

// IHDR: the picture's size and sample layout, all checked here, and the size
// against the pixel limit, before anything is allocated for the picture.
void ReadIhdr(const ChunkBody& chunk, ReadState& s) {
  // A second header could change the picture's size under data already
  // decoded; no valid file has one.
  if (s.haveHeader) s.Fail(QStringLiteral("the file has a second IHDR chunk"));
  if (chunk.size() < 13) s.Fail(QStringLiteral("the IHDR chunk is %1 bytes long, shorter than 13").arg(chunk.size()));
  const std::vector<std::uint8_t> head = chunk.Head(13);
  const std::uint8_t* body = head.data();
  Header& header = s.header;
  header.width = Be32(body);
  header.height = Be32(body + 4);
  header.depth = body[8];
  header.colorType = body[9];
  header.interlace = body[12];
  if (header.width == 0 || header.height == 0 || header.width > kMaxInclSide || header.height > kMaxInclSide)
    s.Fail(QStringLiteral("the picture size %1 × %2 is not between 1 and 65535 pixels on each side")
               .arg(header.width)
               .arg(header.height));
  if (body[10] != 0) s.Fail(QStringLiteral("unknown compression method %1").arg(body[10]));
  if (header.interlace > 1) s.Fail(QStringLiteral("unknown interlace method %1").arg(header.interlace));
  if (!AllowedCombination(header.colorType, header.depth))
    s.Fail(QStringLiteral("colour type %1 with bit depth %2 is not a valid combination")
               .arg(header.colorType)
               .arg(header.depth));
  const std::uint64_t pixels = std::uint64_t{header.width} * header.height;  // ≤ 65535², no overflow
  if (pixels > s.maxInclPixels)
    s.Fail(InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot", "a picture of %1 × %2 pixels is larger than this program accepts")
               .arg(header.width)
               .arg(header.height));
  s.haveHeader = true;
}

// PLTE: the palette, its entries through the gamma table read so far.
void ReadPlte(const ChunkBody& chunk, ReadState& s) {
  if (chunk.size() % 3 != 0 || chunk.size() > 3 * 256)
    s.Fail(QStringLiteral("the PLTE chunk is %1 bytes long, not a whole number of at most 256 entries")
               .arg(chunk.size()));
  if (s.imageDataStarted) return;
  const std::vector<std::uint8_t> data = chunk.Head(chunk.size());
  const std::uint8_t* body = data.data();
  const auto& gamma = s.gamma;
  std::vector<PixelColor> entries(chunk.size() / 3);
  for (std::size_t i = 0; i < entries.size(); ++i)
    entries[i] = MakeColor(gamma[body[3 * i]], gamma[body[3 * i + 1]], gamma[body[3 * i + 2]]);
  s.palette = std::move(entries);
}

// tRNS: kept as it is; what it means depends on the colour type and is
// decided with the rest of the pixel plan.
void ReadTrns(const ChunkBody& chunk, ReadState& s) {
  if (chunk.size() > 256) s.Fail(QStringLiteral("the tRNS chunk is %1 bytes long, more than 256").arg(chunk.size()));
  if (s.imageDataStarted) return;
  s.trns = chunk.Head(chunk.size());
}

// gAMA: the gamma table for what is read after it.
void ReadGama(const ChunkBody& chunk, ReadState& s) {
  // A gAMA chunk too short for its value is ignored, as is the value 0.
  if (s.imageDataStarted || chunk.size() < 4) return;
  const std::uint32_t g = Be32(chunk.Head(4).data());
  if (g != 0) s.gamma = PngGammaTable(g);
}

// pHYs: the density, when its unit is the metre (unit 0 gives an aspect
// ratio only) and both numbers fit the working bitmap's. A chunk of another
// length, or after the image data, is ignored.
void ReadPhys(const ChunkBody& chunk, ReadState& s) {
  if (s.imageDataStarted || chunk.size() != 9) return;
  const std::vector<std::uint8_t> b = chunk.Head(9);
  const std::uint32_t x = Be32(b.data()), y = Be32(b.data() + 4);
  constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
  const bool sound = b[8] == 1 && x > 0 && y > 0 && x <= kMax && y <= kMax;
  s.xPelsPerMeter = sound ? static_cast<std::int32_t>(x) : 0;
  s.yPelsPerMeter = sound ? static_cast<std::int32_t>(y) : 0;
}

// eXIf: the first one, when a JPEG marker could hold it too.
void ReadExif(const ChunkBody& chunk, ReadState& s) {
  if (std::exchange(s.seenExif, true)) return;
  if (chunk.size() >= 8 && chunk.size() <= static_cast<std::size_t>(PhotoMetadataLimits::max_incl_exif_bytes))
    s.metadata.Exif = chunk.Bytes(0, chunk.size());
}

// iCCP: a profile name of 1 to 79 bytes and its zero, compression method 0
// and the zlib-compressed profile. It describes the samples only where the
// standard puts it, before PLTE and the image data.
void ReadIccp(const ChunkBody& chunk, ReadState& s) {
  if (s.imageDataStarted || s.palette || std::exchange(s.seenIccp, true)) return;
  const std::vector<std::uint8_t> head = chunk.Head(81);  // a name of 79 bytes, its zero, the method
  const auto* end = head.data() + std::min<std::size_t>(head.size(), 80);
  const auto* zero = std::find(head.data(), end, std::uint8_t{0});
  if (zero == end || zero == head.data() || static_cast<std::size_t>(zero - head.data()) + 2 > chunk.size() ||
      zero[1] != 0)
    return;
  const std::size_t at = static_cast<std::size_t>(zero - head.data()) + 2;
  BoundedInflate profile(PhotoMetadataLimits::max_incl_icc_bytes);
  chunk.Pieces(at, [&](std::span<const std::uint8_t> piece) { return profile.Feed(piece); });
  if (auto icc = std::move(profile).Result()) s.metadata.Icc = std::move(*icc);
}

// iTXt with the XMP keyword: keyword and zero, compression flag and method,
// language tag and zero, translated keyword and zero, then the packet,
// deflated when the flag says so. Other text chunks are not kept.
void ReadItxt(const ChunkBody& chunk, ReadState& s) {
  constexpr std::size_t kKeyword = sizeof png::kXmpKeyword;  // with its zero
  if (s.seenXmp || chunk.size() < kKeyword + 2) return;
  const std::vector<std::uint8_t> head = chunk.Head(kKeyword + 2);
  if (std::memcmp(head.data(), png::kXmpKeyword, kKeyword) != 0) return;
  s.seenXmp = true;
  const std::uint8_t flag = head[kKeyword];
  const std::uint8_t method = head[kKeyword + 1];
  // The language tag and the translated keyword: the packet follows their zeros.
  std::size_t at = kKeyword + 2;
  int zeros = 0;
  chunk.Pieces(at, [&](std::span<const std::uint8_t> piece) {
    for (const std::uint8_t b : piece) {
      ++at;
      if (b == 0 && ++zeros == 2) return false;
    }
    return true;
  });
  if (zeros < 2) return;
  const std::size_t length = chunk.size() - at;
  constexpr qsizetype kMax = PhotoMetadataLimits::max_incl_xmp_bytes;
  if (flag == 0 && length != 0 && length <= static_cast<std::size_t>(kMax)) {
    s.metadata.Xmp = chunk.Bytes(at, length);
  } else if (flag == 1 && method == 0) {
    BoundedInflate packet(kMax);
    chunk.Pieces(at, [&](std::span<const std::uint8_t> piece) { return packet.Feed(piece); });
    if (auto xmp = std::move(packet).Result(); xmp && !xmp->isEmpty()) s.metadata.Xmp = std::move(*xmp);
  }
}

// Every chunk but IDAT and IEND, its CRC checked: PLTE, tRNS and gAMA shape
// the picture only before the image data, where the PNG standard puts them;
// later ones are checked like every chunk and otherwise have no effect, since
// the pixels are made as the image data arrive.
void TakeChunk(ByteSource& file, const ChunkHead& c, ReadState& s) {
  const ChunkBody body{file, c};
  switch (c.tag) {
    case kIHDR: ReadIhdr(body, s); break;
    case kPLTE: ReadPlte(body, s); break;
    case kTRNS: ReadTrns(body, s); break;
    case kGAMA: ReadGama(body, s); break;
    case kPHYS: ReadPhys(body, s); break;
    case kEXIF: ReadExif(body, s); break;
    case kICCP: ReadIccp(body, s); break;
    case kITXT: ReadItxt(body, s); break;
    default:
      // cHRM, tIME, tEXt, zTXt and every other ancillary chunk: checked, not used.
      if (IsCritical(c.tag)) s.Fail(QStringLiteral("the file holds the unknown critical chunk %1").arg(TagName(c.tag)));
  }
}

}  // namespace

void ApplyPlan(const PixelPlan& plan, PixelLayout& layout) {
  layout.ColorTable = plan.table;
  layout.TransparentKey = plan.key;
  layout.TransparentIndex = plan.key ? plan.keyIndex : std::nullopt;
  layout.PremultipliedAlpha = plan.transparency == PngTransparency::Alpha;
  layout.XPelsPerMeter = plan.xPelsPerMeter;
  layout.YPelsPerMeter = plan.yPelsPerMeter;
}

// --- the decoder -------------------------------------------------------------

ImageDataDecoder::ImageDataDecoder(const Header& header, const PixelPlan& plan, const QString& name)
    : h_(header), plan_(plan), name_(name),
      plainRgb_(plan.form == RowForm::Rgb24 && plan.levelIsIdentity && header.depth == 8 && !plan.guardKey) {
  std::size_t widest = 0;
  std::size_t largest = 0;  // filtered bytes of the largest pass
  for (const Adam7Pass& p : Passes()) {
    const std::size_t rowBytes = h_.RowBytes(p.Columns(h_.width));
    widest = std::max(widest, rowBytes);
    largest = std::max(largest, (rowBytes + 1) * p.Rows(h_.height));
  }
  staging_.resize(std::max(std::min(kStagingBytes, largest), widest + 1));
  prior_.resize(widest);
  std::memset(&zs_, 0, sizeof zs_);
  const int rc = inflateInit(&zs_);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw InternalError("inflateInit failed");
  pass_ = 0;
  StartPass();
}

ImageDataDecoder::~ImageDataDecoder() { inflateEnd(&zs_); }

void ImageDataDecoder::SetInput(std::span<const std::uint8_t> data) noexcept {
  zs_.next_in = const_cast<Bytef*>(data.data());  // zlib's interface is not const-correct; it only reads
  zs_.avail_in = static_cast<uInt>(data.size());  // chunk lengths are below 2^31
}

bool ImageDataDecoder::Decode(std::uint32_t rowEnd) {
  for (;;) {
    TakeRows(rowEnd);
    // Rows inflated but not yet put out wait for the next call.
    if (DataComplete() || (!h_.interlace && rowIndex_ >= rowEnd)) return false;
    // Every row that the last inflate call completed is in place (a bad
    // filter type found there came first); now what stopped inflating.
    const int rc = std::exchange(stopRc_, Z_OK);
    if (rc == Z_BUF_ERROR) return true;  // nothing more without further data
    if (rc == Z_STREAM_END) Fail(InLanguage("bilddata tar slut innan bilden är hel", "the image data end before the picture is complete"));
    if (rc == Z_NEED_DICT) Fail(QStringLiteral("the image data ask for a preset dictionary"));
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK)
      Fail(QStringLiteral("the image data cannot be inflated (%1)")
               .arg(QString::fromLatin1(zs_.msg ? zs_.msg : "zlib error")));
    stop_.Check();  // once a staging batch: a megabyte of rows at most
    zs_.next_out = staging_.data() + filled_;
    zs_.avail_out = static_cast<uInt>(batchBytes_ - filled_);
    const int now = inflate(&zs_, Z_NO_FLUSH);
    lastRc_ = now;
    filled_ = batchBytes_ - zs_.avail_out;
    // zlib may read ahead into the next block header in the same call;
    // whatever it finds there lies beyond the picture and does not matter.
    if (!DataComplete()) stopRc_ = now;
  }
}

bool ImageDataDecoder::DecodeTail() {
  if (!DataComplete()) throw InternalError("ImageDataDecoder::DecodeTail: the picture is not complete");
  std::array<std::uint8_t, 4096> scratch;
  int rc = lastRc_;
  for (;;) {
    if (tailDone_) return false;
    switch (rc) {
      case Z_STREAM_END:
        tailDone_ = true;
        return false;
      case Z_OK:
        break;
      case Z_BUF_ERROR:
        // No progress without more data, unless there is still input (an
        // output buffer that was full): then inflate again.
        if (zs_.avail_in == 0) return true;
        break;
      case Z_MEM_ERROR:
        throw std::bad_alloc();
      case Z_DATA_ERROR:
        if (zs_.msg && std::strcmp(zs_.msg, "incorrect data check") == 0)
          Fail(InLanguage("bilddatans kontrollsumma (Adler-32) är fel", "the checksum (Adler-32) of the image data is wrong"));
        [[fallthrough]];
      default:
        Fail(QStringLiteral("the image data cannot be inflated (%1)")
                 .arg(QString::fromLatin1(zs_.msg ? zs_.msg : "zlib error")));
    }
    if (tailBytes_ > kMaxTailBytes) {
      tailDone_ = true;
      return false;
    }
    zs_.next_out = scratch.data();
    zs_.avail_out = static_cast<uInt>(scratch.size());
    rc = inflate(&zs_, Z_NO_FLUSH);
    lastRc_ = rc;
    tailBytes_ += scratch.size() - zs_.avail_out;
    if (rc == Z_OK && zs_.avail_in == 0 && zs_.avail_out != 0) return true;
  }
}

std::span<const Adam7Pass> ImageDataDecoder::Passes() const noexcept {
  static constexpr Adam7Pass kWhole{0, 0, 1, 1};
  return h_.interlace ? std::span<const Adam7Pass>(kAdam7Passes) : std::span<const Adam7Pass>(&kWhole, 1);
}

void ImageDataDecoder::Fail(const QString& problem) const { throw ImageFormatError(name_, problem); }

// Moves to the next pass that holds pixels (Adam7 passes of a small picture
// can be empty and then have no rows at all in the stream).
void ImageDataDecoder::StartPass() {
  for (; pass_ < Passes().size(); ++pass_) {
    const Adam7Pass& p = Passes()[pass_];
    columns_ = p.Columns(h_.width);
    rowsLeft_ = p.Rows(h_.height);
    if (columns_ != 0 && rowsLeft_ != 0) break;
  }
  if (Complete()) return;
  rowBytes_ = h_.RowBytes(columns_);
  rowIndex_ = 0;
  std::fill(prior_.begin(), prior_.begin() + static_cast<std::ptrdiff_t>(rowBytes_), std::uint8_t{0});
  StartBatch();
}

void ImageDataDecoder::StartBatch() {
  const std::size_t stride = rowBytes_ + 1;
  const std::size_t rows = std::min<std::size_t>(std::max<std::size_t>(1, staging_.size() / stride), rowsLeft_);
  batchBytes_ = rows * stride;
  filled_ = 0;
  taken_ = 0;
  lastBatch_ = rows == rowsLeft_;
  for (std::size_t later = pass_ + 1; lastBatch_ && later < Passes().size(); ++later)
    if (Passes()[later].Columns(h_.width) != 0 && Passes()[later].Rows(h_.height) != 0) lastBatch_ = false;
}

// Unfilters and places every row that is complete in the staging buffer, up
// to row `rowEnd` of a non-interlaced picture.
void ImageDataDecoder::TakeRows(std::uint32_t rowEnd) {
  const std::size_t stride = rowBytes_ + 1;
  while (!Complete()) {
    while ((taken_ + 1) * stride <= filled_) {
      const Adam7Pass& p = Passes()[pass_];
      const auto y = static_cast<int>(static_cast<std::uint32_t>(p.y0) + rowIndex_ * static_cast<std::uint32_t>(p.dy));
      if (!h_.interlace && rowIndex_ >= rowEnd) return;
      std::uint8_t* line = staging_.data() + taken_ * stride;
      const std::uint8_t* above = taken_ == 0 ? prior_.data() : line - stride + 1;
      std::uint8_t* row = out_ ? out_->ScanLine(y - outFirstRow_) : nullptr;
      if (row && line[0] == static_cast<std::uint8_t>(PngFilter::Sub) && plainRgb_ && p.dx == 1) {
        UnfilterSubRgbToBgr(line + 1, columns_, row);
      } else {
        if (!UnfilterPngRow(line[0], line + 1, above, rowBytes_, h_.FilterStep()))
          Fail(QStringLiteral("row %1 of the image data has the unknown filter type %2")
                   .arg(y)
                   .arg(line[0]));
        if (row) EmitRow(plan_, h_, line + 1, columns_, p.x0, p.dx, row, *out_);
      }
      ++taken_;
      ++rowIndex_;
      --rowsLeft_;
    }
    if (taken_ * stride < batchBytes_) return;
    // Batch done: keep its last row as the one above the next batch.
    std::memcpy(prior_.data(), staging_.data() + batchBytes_ - rowBytes_, rowBytes_);
    if (rowsLeft_ == 0) {
      ++pass_;
      StartPass();
    } else {
      StartBatch();
    }
  }
}

// --- the chunks ----------------------------------------------------------------

void ReadState::Fail(const QString& problem) const { throw ImageFormatError(name, problem); }

void CheckSignature(ByteSource& file, const ReadState& s) {
  std::array<std::uint8_t, 8> head{};
  if (file.Size() >= head.size()) file.Copy(0, head);
  if (file.Size() < head.size() || head != kSignature)
    s.Fail(InLanguage("ingen PNG-fil (signaturen är fel)", "not a PNG file (the signature is wrong)"));
}

ChunkHead TakeChunkHead(ByteSource& file, std::uint64_t& pos, const ReadState& s) {
  const std::uint64_t left = file.Size() - pos;
  std::uint8_t head[8];
  if (left >= 8) file.Copy(pos, head);
  if (left < 12) {
    if (left >= 8) s.Fail(InLanguage("filen tar slut inne i %1-blocket", "the file ends inside the %1 chunk").arg(TagName(Be32(head + 4))));
    s.Fail(InLanguage("filen tar slut före IEND-blocket", "the file ends before the IEND chunk"));
  }
  const ChunkHead c{pos, Be32(head), Be32(head + 4)};
  if (c.length > kMaxInclChunkLength)
    s.Fail(QStringLiteral("the %1 chunk claims %2 bytes, more than a chunk may hold").arg(TagName(c.tag)).arg(c.length));
  if (c.length > left - 12) s.Fail(InLanguage("filen tar slut inne i %1-blocket", "the file ends inside the %1 chunk").arg(TagName(c.tag)));
  pos = c.End();
  return c;
}

std::uint32_t StartChunkCrc(std::uint32_t tag) noexcept {
  std::uint8_t type[4] = {static_cast<std::uint8_t>(tag >> 24), static_cast<std::uint8_t>(tag >> 16),
                          static_cast<std::uint8_t>(tag >> 8), static_cast<std::uint8_t>(tag)};
  return static_cast<std::uint32_t>(crc32(0L, type, 4));
}

void CheckChunkCrc(ByteSource& file, const ChunkHead& c, std::uint32_t crc, const ReadState& s) {
  std::uint8_t stored[4];
  file.Copy(c.Body() + c.length, stored);
  if (crc != Be32(stored))
    s.Fail(InLanguage("kontrollsumman (CRC) för %1-blocket är fel", "the CRC of the %1 chunk is wrong").arg(TagName(c.tag)));
}

void CheckChunkCrc(ByteSource& file, const ChunkHead& c, const ReadState& s) {
  uLong crc = StartChunkCrc(c.tag);
  file.Pieces(c.Body(), c.length, [&](std::span<const std::uint8_t> piece) {
    crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
    return true;
  });
  CheckChunkCrc(file, c, static_cast<std::uint32_t>(crc), s);
}

ChunkHead ReadChunksBeforeImageData(ByteSource& file, std::uint64_t& pos, ReadState& s) {
  for (;;) {
    const ChunkHead c = TakeChunkHead(file, pos, s);
    // The first IDAT's CRC is checked by whoever reads its data, unless
    // the file is refused here, where the CRC is the first fault to name.
    const bool firstChunk = !s.haveHeader;
    // The standard puts PLTE before the image data of a palette picture;
    // without one there are no colours to show.
    const bool noPalette = c.tag == kIDAT && s.header.colorType == 3 && !s.palette;
    if (c.tag != kIDAT || firstChunk || noPalette) CheckChunkCrc(file, c, s);
    if (firstChunk && c.tag != kIHDR) s.Fail(QStringLiteral("the first chunk is %1, not IHDR").arg(TagName(c.tag)));
    if (c.tag == kIEND) s.Fail(InLanguage("filen har inga bilddata (IDAT-block)", "the file has no image data (IDAT chunk)"));
    if (c.tag != kIDAT) {
      TakeChunk(file, c, s);
      continue;
    }
    if (noPalette) s.Fail(QStringLiteral("the palette picture has no PLTE chunk before its image data"));
    s.plan = MakePlan(s.header, s.gamma, s.palette, s.trns);
    s.plan.xPelsPerMeter = s.xPelsPerMeter;
    s.plan.yPelsPerMeter = s.yPelsPerMeter;
    s.imageDataStarted = true;
    return c;
  }
}

bool TakeLaterChunk(ByteSource& file, const ChunkHead& c, ReadState& s) {
  if (c.tag == kIEND) return false;
  if (c.tag != kIDAT) TakeChunk(file, c, s);  // data after a complete picture are skipped
  return true;
}

void FailInterrupted(const ChunkHead& c, const ReadState& s) {
  s.Fail(QStringLiteral("the image data are interrupted by chunk %1 before the picture is complete").arg(TagName(c.tag)));
}

}  // namespace png

}  // namespace velmora
