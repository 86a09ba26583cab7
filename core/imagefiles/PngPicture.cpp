// PngPicture's loading is the rows of a PngRowSource read into memory; the
// rest builds a PngPicture from a working bitmap and hands its picture over.

#include "core/imagefiles/PngPicture.h"

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/PngRowStreams.h"
#include "core/support/ByteSource.h"

#include <utility>

namespace velmora {

void PngPicture::LoadFromFile(const QString& path) { Load(OpenFileBytes(path)); }

void PngPicture::LoadFromData(std::span<const std::uint8_t> data, const QString& name) {
  Load(BorrowedBytes(data, name));
}

// Everything is built apart and moved into the object only when the whole
// file has been read, so a file that fails leaves the object as it was.
void PngPicture::Load(std::unique_ptr<ByteSource> bytes) {
  PngRowSource source(std::move(bytes), maxInclPixels_);
  WorkingBitmap bitmap = ReadWholePicture(source);
  bitmap_ = std::move(bitmap);
  bitDepth_ = source.BitDepth();
  colorType_ = source.ColorType();
  interlace_ = source.Interlaced() ? 1 : 0;
  transparency_ = source.Transparency();
  gamma_ = source.GammaTable();
  metadata_ = source.Metadata();
}

void PngPicture::Assign(const WorkingBitmap& bitmap) {
  WorkingBitmap copy(bitmap);
  bitmap_ = std::move(copy);
  TakeHeaderFromBitmap();
}

void PngPicture::Assign(WorkingBitmap&& bitmap) {
  if (&bitmap != &bitmap_) {
    bitmap_ = std::move(bitmap);
    bitmap.Release();  // leave the source a consistent empty picture
  }
  TakeHeaderFromBitmap();
}

void PngPicture::TakeHeaderFromBitmap() noexcept {
  metadata_ = PhotoMetadata();
  const int bits = bitmap_.BitsPerPixel();
  const bool indexed = bits == 1 || bits == 4 || bits == 8;
  colorType_ = indexed ? 3 : 2;
  bitDepth_ = indexed ? bits : 8;
  interlace_ = 0;
  transparency_ = bitmap_.TransparentKey() ? PngTransparency::SingleColor : PngTransparency::None;
  gamma_ = IdentityGamma();
}

WorkingBitmap PngPicture::TakeBitmap() noexcept {
  WorkingBitmap out = std::move(bitmap_);
  bitmap_.Release();
  bitDepth_ = 0;
  colorType_ = 0;
  interlace_ = 0;
  transparency_ = PngTransparency::None;
  gamma_ = IdentityGamma();
  return out;
}

}  // namespace velmora
