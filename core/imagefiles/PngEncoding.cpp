// Writing PNG files: the header and palette chunks, Sub-filtering the rows and
// deflating them into IDAT chunks. PngPicture::Save and PngRowSink both write
// through png::Encoder.

#include "core/bitmap/Unpremultiply.h"
#include "core/imagefiles/PngChunks.h"
#include "core/imagefiles/PngDeflate.h"
#include "core/imagefiles/PngEncoding.h"
#include "core/imagefiles/PngPicture.h"
#include "core/imagefiles/PngFilters.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

namespace velmora {
namespace png {
namespace {

using png::Channel;
using png::kIDAT;
using png::kIEND;
using png::kIHDR;
using png::kPLTE;
using png::kSignature;
using png::kEXIF;
using png::kICCP;
using png::kITXT;
using png::kTRNS;

void PutBe32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

using Sink = ByteSink;

void WriteChunk(const Sink& sink, std::uint32_t tag, std::span<const std::uint8_t> data) {
  std::uint8_t head[8];
  PutBe32(head, static_cast<std::uint32_t>(data.size()));
  PutBe32(head + 4, tag);
  uLong crc = crc32(0L, head + 4, 4);
  // Only with data: zlib answers a null buffer with the initial CRC value.
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  std::uint8_t tail[4];
  PutBe32(tail, static_cast<std::uint32_t>(crc));
  sink(head);
  if (!data.empty()) sink(data);
  sink(tail);
}

// A picture with alpha keeps it: colour type 6 with the colours
// un-premultiplied, as a BMP file holds them. Other 32-bit pictures have no
// alpha to keep.
bool KeepsAlpha(const PixelLayout& layout) noexcept {
  return layout.BitsPerPixel == 32 && layout.PremultipliedAlpha && !layout.Masks.has_value();
}

// Red, green, blue and alpha of a premultiplied 32-bit row (blue, green,
// red, alpha in memory), with the colours divided by their alpha again.
void AlphaRow(const std::uint8_t* src, std::uint8_t* dst, std::size_t width) noexcept {
  std::uint8_t* const start = dst;
  for (std::size_t x = 0; x < width; ++x, src += 4, dst += 4) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    dst[3] = src[3];
  }
  UnpremultiplyRow(start, width);
}

// The picture's resolution, when it has one, in pixels per metre: the unit
// of pHYs as of the working bitmap, so nothing is rounded.
void WriteDensity(const Sink& sink, const PixelLayout& layout) {
  if (layout.XPelsPerMeter <= 0 || layout.YPelsPerMeter <= 0) return;
  std::uint8_t phys[9];
  PutBe32(phys, static_cast<std::uint32_t>(layout.XPelsPerMeter));
  PutBe32(phys + 4, static_cast<std::uint32_t>(layout.YPelsPerMeter));
  phys[8] = 1;  // the metre
  WriteChunk(sink, png::kPHYS, phys);
}

// The metadata chunks, right after IHDR: iCCP before PLTE and the image data
// as the standard asks, eXIf and iTXt before the image data where every
// reader looks for them.
void WriteMetadata(const Sink& sink, const PhotoMetadata& m) {
  const auto bytes = [](const QByteArray& b) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.constData()),
                                         static_cast<std::size_t>(b.size()));
  };
  if (!m.Icc.isEmpty() && m.Icc.size() <= PhotoMetadataLimits::max_incl_icc_bytes) {
    static constexpr char kName[] = "ICC profile";  // with its zero, then compression method 0
    uLongf packed = compressBound(static_cast<uLong>(m.Icc.size()));
    std::vector<std::uint8_t> chunk(sizeof kName + 1 + packed);
    std::memcpy(chunk.data(), kName, sizeof kName);
    chunk[sizeof kName] = 0;
    const int rc = compress2(chunk.data() + sizeof kName + 1, &packed, reinterpret_cast<const Bytef*>(m.Icc.constData()),
                             static_cast<uLong>(m.Icc.size()), Z_BEST_COMPRESSION);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw InternalError("compress2 failed");
    chunk.resize(sizeof kName + 1 + packed);
    WriteChunk(sink, kICCP, chunk);
  }
  if (!m.Exif.isEmpty() && m.Exif.size() <= PhotoMetadataLimits::max_incl_exif_bytes) WriteChunk(sink, kEXIF, bytes(m.Exif));
  if (!m.Xmp.isEmpty() && m.Xmp.size() <= PhotoMetadataLimits::max_incl_xmp_bytes) {
    // Keyword, uncompressed, no language tag, no translated keyword.
    constexpr std::size_t kHead = sizeof png::kXmpKeyword + 4;
    std::vector<std::uint8_t> chunk(kHead + static_cast<std::size_t>(m.Xmp.size()), 0);
    std::memcpy(chunk.data(), png::kXmpKeyword, sizeof png::kXmpKeyword);
    std::memcpy(chunk.data() + kHead, m.Xmp.constData(), static_cast<std::size_t>(m.Xmp.size()));
    WriteChunk(sink, kITXT, chunk);
  }
}

// The image data cut into IDAT chunks: every chunk that fills up goes out at
// once with exactly kIdatChunkBytes data bytes, the rest as a last, shorter
// chunk; an empty chunk is never written. Image data of one deflate chunk or
// less are one zlib stream fed row by row, as they always were; larger ones
// are deflated in chunks on every core (ChunkedDeflate).
}  // namespace

class Encoder::Idat {
public:
  Idat(const Sink& sink, std::uint64_t dataBytes, const DeflateSettings& settings)
      : sink_(sink), chunk_(12 + PngPicture::kIdatChunkBytes) {
    PutBe32(chunk_.data() + 4, kIDAT);
    if (dataBytes > std::max(settings.ChunkBytes, kDeflateWindowBytes)) {
      chunked_ = std::make_unique<ChunkedDeflate>(append_, settings);
      return;
    }
    std::memset(&zs_, 0, sizeof zs_);
    const int rc = deflateInit2(&zs_, PngPicture::kCompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) throw InternalError("deflateInit2 failed");
    streaming_ = true;
  }
  ~Idat() {
    if (streaming_) deflateEnd(&zs_);
  }
  Idat(const Idat&) = delete;
  Idat& operator=(const Idat&) = delete;

  /// Compresses one filtered row; nothing is flushed.
  void Row(const std::uint8_t* data, std::size_t length) {
    if (chunked_) {
      chunked_->Write(std::span<const std::uint8_t>(data, length));
      return;
    }
    zs_.next_in = const_cast<Bytef*>(data);  // only read by zlib
    zs_.avail_in = static_cast<uInt>(length);
    while (zs_.avail_in > 0) Deflate(Z_NO_FLUSH);
  }

  /// Ends the stream and writes what is left.
  void Finish() {
    if (chunked_) {
      chunked_->Finish();
    } else {
      while (Deflate(Z_FINISH) != Z_STREAM_END) {
      }
    }
    if (used_ > 0) Emit();
  }

private:
  int Deflate(int flush) {
    zs_.next_out = chunk_.data() + 8 + used_;
    zs_.avail_out = static_cast<uInt>(PngPicture::kIdatChunkBytes - used_);
    const int rc = deflate(&zs_, flush);
    if (rc == Z_STREAM_ERROR) throw InternalError("deflate failed");
    used_ = PngPicture::kIdatChunkBytes - zs_.avail_out;
    if (used_ == PngPicture::kIdatChunkBytes) Emit();
    return rc;
  }

  // Compressed bytes from the chunked deflate, in order.
  void Append(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), PngPicture::kIdatChunkBytes - used_);
      std::memcpy(chunk_.data() + 8 + used_, bytes.data(), n);
      used_ += n;
      bytes = bytes.subspan(n);
      if (used_ == PngPicture::kIdatChunkBytes) Emit();
    }
  }

  void Emit() {
    PutBe32(chunk_.data(), static_cast<std::uint32_t>(used_));
    PutBe32(chunk_.data() + 8 + used_, png::ChunkCrc(chunk_.data() + 4, used_));
    sink_(std::span<const std::uint8_t>(chunk_.data(), 12 + used_));
    used_ = 0;
  }

  const Sink& sink_;
  std::vector<std::uint8_t> chunk_;  // length, type, data, CRC of the chunk being filled
  std::size_t used_ = 0;
  z_stream zs_;
  bool streaming_ = false;
  const ChunkedDeflate::Output append_ = [this](std::span<const std::uint8_t> bytes) { Append(bytes); };
  // Declared last: destroyed first, while what it writes to still exists.
  std::unique_ptr<ChunkedDeflate> chunked_;
};

void CheckWritable(const PixelLayout& layout, int height, const QString& what) {
  if (layout.Width <= 0 || height <= 0)
    throw ImageFormatError(what, QStringLiteral("an empty picture cannot be written as PNG"));
}

// Whatever the picture was loaded from, it is written by the rules of
// building from a working bitmap: the header comes from its pixel layout.
Encoder::Encoder(const PixelLayout& b, int height, const PhotoMetadata& metadata, const ByteSink& sink,
                 const DeflateSettings& deflate)
    : sink_(sink), bits_(b.BitsPerPixel), indexed_(bits_ == 1 || bits_ == 4 || bits_ == 8), alpha_(KeepsAlpha(b)),
      plain32_(bits_ == 32 && !b.Masks.has_value()), width_(static_cast<std::size_t>(b.Width)),
      rowBytes_(indexed_ ? (width_ * static_cast<std::size_t>(bits_) + 7) / 8 : (alpha_ ? 4 : 3) * width_),
      tailBits_(static_cast<unsigned>((width_ * static_cast<std::size_t>(bits_)) % 8)) {
  const int depth = indexed_ ? bits_ : 8;
  sink(kSignature);
  std::uint8_t ihdr[13];
  PutBe32(ihdr, static_cast<std::uint32_t>(b.Width));
  PutBe32(ihdr + 4, static_cast<std::uint32_t>(height));
  ihdr[8] = static_cast<std::uint8_t>(depth);
  ihdr[9] = indexed_ ? 3 : alpha_ ? 6 : 2;
  ihdr[10] = 0;  // compression: deflate
  ihdr[11] = 0;  // filter method: the five standard filters
  ihdr[12] = 0;  // no interlacing
  WriteChunk(sink, kIHDR, ihdr);
  if (!metadata.Empty()) WriteMetadata(sink, metadata);
  WriteDensity(sink, b);

  if (indexed_) {
    // The palette always has 2^depth entries; a colour table with fewer (a
    // picture from a smaller palette or another format) is filled up with
    // black, which is also what its missing indices show.
    const std::size_t entries = std::size_t{1} << depth;
    std::vector<PixelColor> colors(entries, 0);
    const auto& table = b.ColorTable;
    std::copy_n(table.begin(), std::min(entries, table.size()), colors.begin());
    std::vector<std::uint8_t> plte(3 * entries);
    for (std::size_t i = 0; i < entries; ++i) {
      plte[3 * i] = Channel(colors[i], 0);
      plte[3 * i + 1] = Channel(colors[i], 8);
      plte[3 * i + 2] = Channel(colors[i], 16);
    }
    WriteChunk(sink, kPLTE, plte);
    if (const auto& key = b.TransparentKey) {
      // Entries up to the key's own stay opaque; a key that is no palette
      // colour cannot mark any pixel, so no tRNS is written for it. A key
      // read from a file names its entry: the first of its colour may be
      // another entry, one that the file keeps opaque. An entry that no
      // longer holds the key's colour (or lies beyond the palette written)
      // is not known to be the transparent one, and marking it could make
      // opaque pixels transparent.
      std::optional<std::size_t> entry;
      if (const auto& index = b.TransparentIndex) {
        const auto i = static_cast<std::size_t>(*index);
        if (*index >= 0 && i < entries && colors[i] == (*key & 0xFFFFFFu)) entry = i;
      } else if (const auto at = std::find(colors.begin(), colors.end(), *key & 0xFFFFFFu); at != colors.end()) {
        entry = static_cast<std::size_t>(at - colors.begin());
      }
      if (entry) {
        std::vector<std::uint8_t> alpha(*entry + 1, 255);
        alpha.back() = 0;
        WriteChunk(sink, kTRNS, alpha);
      }
    }
  } else if (const auto& key = b.TransparentKey; key && !alpha_) {
    const std::uint8_t t[6] = {0, Channel(*key, 0), 0, Channel(*key, 8), 0, Channel(*key, 16)};
    WriteChunk(sink, kTRNS, t);
  }

  idat_ = std::make_unique<Idat>(sink, static_cast<std::uint64_t>(height) * (rowBytes_ + 1), deflate);
  plain_.resize(rowBytes_);
  filtered_.resize(rowBytes_ + 1);
  filtered_[0] = static_cast<std::uint8_t>(PngFilter::Sub);
}

Encoder::~Encoder() = default;

void Encoder::Row(const WorkingBitmap& b, int y) {
  const std::uint8_t* src = b.ScanLine(y);
  std::uint8_t* dst = plain_.data();
  if (indexed_) {
    std::memcpy(dst, src, rowBytes_);
    // Bits past the last pixel are whatever the bitmap's padding held.
    if (tailBits_) dst[rowBytes_ - 1] &= static_cast<std::uint8_t>(0xFF00u >> tailBits_);
  } else if (alpha_) {
    AlphaRow(src, dst, width_);
  } else if (bits_ == 24) {
    for (std::size_t x = 0; x < width_; ++x, src += 3, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  } else if (plain32_) {
    for (std::size_t x = 0; x < width_; ++x, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
  } else {
    for (int x = 0; x < b.Width(); ++x, dst += 3) {
      const PixelColor c = b.GetPixel(x, y);
      dst[0] = Channel(c, 0);
      dst[1] = Channel(c, 8);
      dst[2] = Channel(c, 16);
    }
  }
  SubFilterPngRow(plain_.data(), filtered_.data() + 1, rowBytes_, indexed_ ? 1 : alpha_ ? 4 : 3);
  idat_->Row(filtered_.data(), filtered_.size());
}

void Encoder::Finish() {
  idat_->Finish();
  WriteChunk(sink_, kIEND, {});
}

}  // namespace png

void PngPicture::SaveToFile(const QString& path) const {
  png::CheckWritable(bitmap_.Layout(), bitmap_.Height(), path);
  WriteFileAtomically(path, [&](const auto& sink) { Save(sink, path); });
}

void PngPicture::Save(const std::function<void(std::span<const std::uint8_t>)>& sink, const QString& what) const {
  const WorkingBitmap& b = bitmap_;
  const PixelLayout layout = b.Layout();
  png::CheckWritable(layout, b.Height(), what);
  png::Encoder encoder(layout, b.Height(), metadata_, sink);
  for (int y = 0; y < b.Height(); ++y) encoder.Row(b, y);
  encoder.Finish();
}

}  // namespace velmora
