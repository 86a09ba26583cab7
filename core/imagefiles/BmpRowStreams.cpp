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
  WorkingBitmap& pattern = format_.Pattern;
  if (fileSize == 0) {
    // An empty file is an empty picture; it has no depth of its own, and an
    // empty picture is written with 24 bits.
    pattern.Create(0, 0, 24, name);
    return;
  }
  BmpHead head = ReadBmpHead(*bytes_, maxInclPixels);
  layout_ = head.layout;
  const BmpLayout& l = *layout_;
  pattern.Create(l.empty ? 0 : static_cast<int>(l.width), l.empty ? 0 : 1, l.PictureBits(), name);
  pattern.SetResolution(l.h.xPelsPerMeter, l.h.yPelsPerMeter);
  pattern.SetCoreFormat(l.h.core);
  if (l.rle) {
    // Expanded to 32 bits, stored bottom row first.
    pattern.SetDisplayFormat(true);
  } else {
    pattern.SetMasks(l.masks);
    pattern.SetTopDown(l.h.height < 0 && !l.empty);  // an empty picture has no rows to order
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
  pattern.SetColorTable(std::move(head.table));
}

BmpRowSource::~BmpRowSource() = default;

void BmpRowSource::ReadRows(WorkingBitmap& band, int count) {
  if (format_.Height == 0 || count < 1 || count > band.Height() || next_ + count > format_.Height ||
      band.Stride() != format_.Pattern.Stride())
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
  // The band's rows lie side by side in the file: in the same order for a
  // file stored top row first, upside down otherwise.
  const std::uint64_t firstStored = l.h.height < 0 ? static_cast<std::uint64_t>(next_)
                                                   : static_cast<std::uint64_t>(format_.Height - next_ - count);
  const std::uint64_t start = firstStored * stride;
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(count);
  std::size_t got = 0;
  if (start < pixelBytes_) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, pixelBytes_ - start));
    got = bytes_->ReadAt(l.pixelPos + start, {band.Bits(), n});
    // The file shrank after it was opened: the picture is cut short as
    // surely as a file that was short from the start.
    if (got < n) gaps_.EndedEarly = true;
  }
  // What the file does not hold reads as 0.
  std::memset(band.Bits() + got, 0, bytes - got);
  if (l.h.height >= 0) ReverseRows(band, count);
  next_ += count;
}

BmpRowSink::BmpRowSink(const RowFormat& format, const QString& path)
    : head_(WriteBmpHeaders(format.Pattern, static_cast<std::uint64_t>(format.Height), path)),
      height_(format.Height), stride_(format.Pattern.Stride()), topDown_(format.Pattern.TopDown()),
      unpremultiply_(format.Pattern.BitsPerPixel() == 32 && format.Pattern.PremultipliedAlpha()),
      file_(std::make_unique<AtomicFileWriter>(path)) {
  file_->Write(head_);
}

BmpRowSink::BmpRowSink(const RowFormat& format, std::vector<std::uint8_t>& memory, const QString& name)
    : head_(WriteBmpHeaders(format.Pattern, static_cast<std::uint64_t>(format.Height), name)),
      height_(format.Height), stride_(format.Pattern.Stride()), topDown_(format.Pattern.TopDown()),
      unpremultiply_(format.Pattern.BitsPerPixel() == 32 && format.Pattern.PremultipliedAlpha()), memory_(&memory) {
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
  const std::span<const std::uint8_t> rows(band.Bits(), stride_ * static_cast<std::size_t>(count));
  if (topDown_) {
    Put(head_.size() + static_cast<std::uint64_t>(next_) * stride_, rows);
  } else {
    // Stored bottom row first: the band goes upside down to its place
    // counted from the end of the file.
    ReverseRows(band, count);
    Put(head_.size() + static_cast<std::uint64_t>(height_ - next_ - count) * stride_, rows);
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
  format.Pattern.SetPremultipliedAlpha(false);
  BmpRowSink sink = open(format);
  if (premultiplied) {
    UnpremultiplyAlpha(picture);
    picture.SetPremultipliedAlpha(false);  // the bytes now hold plain colours
  }
  const std::size_t stride = picture.Stride();
  const int bandRows = static_cast<int>(std::min<std::size_t>(
      std::max<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(stride, 1), 1),
      static_cast<std::size_t>(format.Height)));
  WorkingBitmap band = MakeBand(format.Pattern, bandRows);
  for (int y = 0; y < format.Height; y += bandRows) {
    const int count = std::min(bandRows, format.Height - y);
    for (int k = 0; k < count; ++k) std::memcpy(band.ScanLine(k), picture.ScanLine(y + k), stride);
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
