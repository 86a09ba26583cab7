#include "core/imagefiles/BmpRowStreams.h"

#include "core/bitmap/Unpremultiply.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"

#include <algorithm>
#include <cstring>

namespace velmora {

BmpRowSource::BmpRowSource(const QString& path, std::uint64_t maxInclPixels)
    : BmpRowSource(OpenFileBytes(path), maxInclPixels) {}

BmpRowSource::BmpRowSource(std::unique_ptr<ByteSource> bytes, std::uint64_t maxInclPixels)
    : bytes_(std::move(bytes)) {
  const QString& name = bytes_->Name();
  const std::uint64_t fileSize = bytes_->Size();
  PixelLayout& layout = format_.Layout;
  if (fileSize == 0) return;  // an empty picture: no rows, written with 24 bits
  BmpHead head = ReadBmpHead(*bytes_, maxInclPixels);
  layout_ = head.layout;
  const BmpLayout& l = *layout_;
  layout = RowLayout(l.empty ? 0 : static_cast<int>(l.width), l.PictureBits(), name);
  layout.XPelsPerMeter = l.h.xPelsPerMeter;
  layout.YPelsPerMeter = l.h.yPelsPerMeter;
  layout.CoreFormat = l.h.core;
  if (l.rle) {
    // Expanded to 32 bits, stored bottom row first.
    layout.DisplayFormat = true;
  } else {
    layout.Masks = l.masks;
    layout.TopDown = l.h.height < 0 && !l.empty;  // an empty picture has no rows to order
  }
  if (!l.empty) {
    format_.Height = static_cast<int>(l.height);
    if (l.rle) {
      // The codes are held (they are the file, at most); the picture is not.
      const std::uint64_t codeBytes = l.PixelBytesIn(fileSize);
      if (l.pixelPos + codeBytes > ImageLimits::max_incl_file_bytes)
        throw ImageIoError(name, InLanguage("är för stor för att läsas", "is too large to read"));
      std::vector<std::uint8_t> codes(static_cast<std::size_t>(codeBytes));
      if (bytes_->ReadAt(l.pixelPos, codes) != codes.size()) ThrowShrank(name);
      rle_ = std::make_unique<BmpRunLengths>(std::move(codes), l.h.compression == kBmpRle4, head.table, l.width,
                                             l.height);
      if (!rle_->Complete()) {
        l.RefuseTooMuchMissing(rle_->LinesReached(), name);
        gaps_ = l.ShortDataGaps(fileSize);
      }
    } else {
      pixelBytes_ = std::min<std::uint64_t>(l.PixelBytesIn(fileSize), l.storedBytes);
      if (l.RowsCutShort(pixelBytes_)) {
        // Rows that the file lacks are refused before anything is made for them.
        l.RefuseTooMuchMissing(pixelBytes_ / (l.storedBytes / l.height), name);
        gaps_ = l.ShortDataGaps(fileSize);
      }
    }
  }
  // Pixels reach only the first 256 entries.
  if (head.table.size() > 256) head.table.resize(256);
  layout.ColorTable = std::move(head.table);
}

BmpRowSource::~BmpRowSource() = default;

void BmpRowSource::ReadRows(WorkingBitmap& band, int count) {
  if (format_.Height == 0 || count < 1 || count > band.Height() || next_ + count > format_.Height ||
      band.Stride() != format_.Layout.Stride())
    throw InternalError("BmpRowSource::ReadRows: rows asked for that the picture does not have");
  const BmpLayout& l = *layout_;
  if (rle_) {
    for (int k = 0; k < count; ++k) {
      std::uint8_t* row = band.ScanLine(k);
      std::memset(row, 0, band.Stride());
      rle_->ExpandLine(static_cast<std::uint64_t>(format_.Height - 1 - (next_ + k)), row);
    }
    next_ += count;
    return;
  }
  const std::uint64_t stride = band.Stride();
  // The band's rows lie side by side in the file as they do in the band:
  // read in one piece, then turned upside down when the two keep their rows
  // in opposite orders (never for a held picture read in the file's order).
  const bool fileTopFirst = l.h.height < 0;
  const std::uint64_t firstStored = fileTopFirst ? static_cast<std::uint64_t>(next_)
                                                 : static_cast<std::uint64_t>(format_.Height - next_ - count);
  const std::uint64_t start = firstStored * stride;
  const BandBytes rows = BytesOfBand(band, count);
  std::size_t got = 0;
  if (start < pixelBytes_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(rows.bytes, pixelBytes_ - start));
    got = bytes_->ReadAt(l.pixelPos + start, {rows.first, n});
    // The file shrank after it was opened: the picture is cut short as
    // surely as a file that was short from the start.
    if (got < n) gaps_.EndedEarly = true;
  }
  // What the file does not hold reads as 0.
  std::memset(rows.first + got, 0, rows.bytes - got);
  if (fileTopFirst != rows.topFirst) ReverseRows(band, count);
  next_ += count;
}

BmpRowSink::BmpRowSink(const RowFormat& format, const QString& path)
    : head_(WriteBmpHeaders(format.Layout, static_cast<std::uint64_t>(format.Height), path)),
      height_(format.Height), stride_(format.Layout.Stride()), topDown_(format.Layout.TopDown),
      unpremultiply_(format.Layout.BitsPerPixel == 32 && format.Layout.PremultipliedAlpha),
      file_(std::make_unique<AtomicFileWriter>(path)) {
  file_->Write(head_);
}

BmpRowSink::BmpRowSink(const RowFormat& format, std::vector<std::uint8_t>& memory, const QString& name)
    : head_(WriteBmpHeaders(format.Layout, static_cast<std::uint64_t>(format.Height), name)),
      height_(format.Height), stride_(format.Layout.Stride()), topDown_(format.Layout.TopDown),
      unpremultiply_(format.Layout.BitsPerPixel == 32 && format.Layout.PremultipliedAlpha), memory_(&memory) {
  // The headers proved that the whole file stays within 4 GiB.
  memory = head_;
  memory.resize(head_.size() + stride_ * static_cast<std::size_t>(height_));
}

BmpRowSink::~BmpRowSink() = default;

void BmpRowSink::Put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (memory_) {
    std::memcpy(memory_->data() + offset, bytes.data(), bytes.size());
  } else if (topDown_) {
    file_->Write(bytes);  // every band follows the one before, through the writer's buffer
  } else {
    file_->WriteAt(offset, bytes);
  }
}

void BmpRowSink::WriteRows(WorkingBitmap& band, int count) {
  if (count < 1 || count > band.Height() || next_ + count > height_ || band.Stride() != stride_)
    throw InternalError("BmpRowSink::WriteRows: rows beyond the picture");
  if (unpremultiply_)
    for (int k = 0; k < count; ++k) UnpremultiplyRow(band.ScanLine(k), static_cast<std::size_t>(band.Width()));
  // The band's rows go in one piece, upside down when the band keeps them
  // in the other order than the file.
  const BandBytes rows = BytesOfBand(band, count);
  if (rows.topFirst != topDown_) ReverseRows(band, count);
  const std::span<const std::uint8_t> bytes(rows.first, rows.bytes);
  if (topDown_) {
    Put(head_.size() + static_cast<std::uint64_t>(next_) * stride_, bytes);
  } else {
    // Stored bottom row first: the band goes to its place counted from the
    // end of the file.
    Put(head_.size() + static_cast<std::uint64_t>(height_ - next_ - count) * stride_, bytes);
  }
  next_ += count;
}

void BmpRowSink::Finish() {
  if (next_ != height_) throw InternalError("BmpRowSink::Finish: rows missing");
  if (file_) file_->Commit();
}

namespace {

WorkingBitmap LoadWhole(std::unique_ptr<ByteSource> bytes, ReadGaps* gaps) {
  BmpRowSource source(std::move(bytes), ImageLimits::max_incl_pixels);
  WorkingBitmap picture = ReadWholePicture(source);
  if (gaps) *gaps = source.Gaps();
  return picture;
}

// Writes a held picture through the sink that `open` makes for its format,
// a band at a time. A premultiplied picture is un-premultiplied in place
// once the sink has accepted it, so that writing it twice gives the same
// bytes twice; a picture that no BMP file can hold is left untouched.
template <class OpenSink>
void SaveWhole(WorkingBitmap& picture, const OpenSink& open) {
  RowFormat format = FormatOf(picture);
  const bool premultiplied = picture.BitsPerPixel() == 32 && picture.PremultipliedAlpha();
  format.Layout.PremultipliedAlpha = false;
  BmpRowSink sink = open(format);
  if (premultiplied) {
    UnpremultiplyAlpha(picture);
    picture.SetPremultipliedAlpha(false);  // the bytes now hold plain colours
  }
  // The picture's own rows in bands as they lie: in the file's row order,
  // so the sink turns none of them over.
  const int bandRows = static_cast<int>(std::min<std::size_t>(
      std::max<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(picture.Stride(), 1), 1),
      static_cast<std::size_t>(std::max(format.Height, 1))));
  for (int y = 0; y < format.Height; y += bandRows) {
    const int count = std::min(bandRows, format.Height - y);
    WorkingBitmap band = WorkingBitmap::RowsOf(picture, y, count);
    sink.WriteRows(band, count);
  }
  sink.Finish();
}

}  // namespace

WorkingBitmap LoadBmpFromMemory(std::span<const std::uint8_t> data, const QString& name, ReadGaps* gaps) {
  return LoadWhole(BorrowedBytes(data, name), gaps);
}

std::vector<std::uint8_t> SaveBmpToMemory(WorkingBitmap& picture, const QString& name) {
  std::vector<std::uint8_t> out;
  SaveWhole(picture, [&](const RowFormat& format) { return BmpRowSink(format, out, name); });
  return out;
}

void WorkingBitmap::LoadFromFile(const QString& path, ReadGaps* gaps) {
  ReadGaps found;
  WorkingBitmap picture = LoadWhole(OpenFileBytes(path), &found);
  // Moved in only when complete: a failure leaves this picture as it was.
  *this = std::move(picture);
  if (gaps) *gaps = found;
}

void WorkingBitmap::SaveToFile(const QString& path) {
  SaveWhole(*this, [&](const RowFormat& format) { return BmpRowSink(format, path); });
}

}  // namespace velmora
