// Building a PngPicture from a working bitmap and handing its picture over:
// what neither reading nor writing a file does.

#include "core/imagefiles/PngPicture.h"

#include <utility>

namespace velmora {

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
