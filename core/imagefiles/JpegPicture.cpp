#include "core/imagefiles/JpegPicture.h"

#include "core/imagefiles/CmykColors.h"
#include "core/imagefiles/JpegCodec.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace velmora {
namespace {

using namespace jpeg;

unsigned long DataSize(const QByteArray& data) {
  static_assert(sizeof(unsigned long) >= sizeof(qsizetype));
  return static_cast<unsigned long>(data.size());
}

const unsigned char* DataBytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

// --- JpegPicture ---------------------------------------------------------------

void JpegPicture::LoadFromFile(const QString& path) {
  LoadFromData(ReadWholeFile(path), path);
}

void JpegPicture::LoadFromData(QByteArray data, const QString& name) {
  HeaderFacts facts;
  PhotoMetadata metadata;
  if (!data.isEmpty()) {
    Decompressor d(limits_);
    MarkerCollection markers;
    d->markers = &markers;
    if (!OpenAndReadHeader(d.get(), DataBytes(data), DataSize(data))) ThrowHeaderError(name, d->error);
    facts = FactsOf(*d.get());
    metadata = markers.Result();
  }
  data_ = std::move(data);
  name_ = name;
  bitmap_.Release();
  hasBitmap_ = false;
  width_ = facts.width;
  height_ = facts.height;
  grayscale_ = facts.grayscale;
  multiScan_ = facts.multiScan;
  coefficientBytes_ = facts.coefficientBytes;
  components_ = facts.components;
  adobeMarker_ = facts.adobeMarker;
  metadata_ = std::move(metadata);
  gaps_ = ReadGaps();
}

void JpegPicture::Assign(const WorkingBitmap& bitmap) {
  Assign(WorkingBitmap(bitmap));
}

void JpegPicture::Assign(WorkingBitmap&& bitmap) {
  data_.clear();
  name_.clear();
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  grayscale_ = false;
  multiScan_ = false;
  coefficientBytes_ = 0;
  components_ = 0;
  adobeMarker_ = false;
  metadata_ = PhotoMetadata();
  gaps_ = ReadGaps();
  bitmap_ = std::move(bitmap);
  bitmap.Release();  // a moved-from WorkingBitmap keeps its size but no pixels
  hasBitmap_ = true;
}

void JpegPicture::SetMetadata(PhotoMetadata metadata) {
  metadata_ = std::move(metadata);
}

void JpegPicture::SetQuality(int quality) noexcept {
  quality_ = ClampedQuality(quality);
}

const WorkingBitmap& JpegPicture::Bitmap() {
  Decode();
  return bitmap_;
}

WorkingBitmap JpegPicture::TakeBitmap() {
  Decode();
  WorkingBitmap taken = std::move(bitmap_);
  bitmap_.Release();
  hasBitmap_ = false;
  return taken;
}

void JpegPicture::Decode() {
  if (hasBitmap_) return;
  Decompressor d(limits_);
  // An empty file reaches the library too, which refuses it as empty input.
  if (!OpenAndReadHeader(d.get(), DataBytes(data_), DataSize(data_))) ThrowDecodeError(name_, d->error);
  StartFullDecoding(d, name_, limits_, ImageLimits::max_incl_pixels);

  WorkingBitmap picture;
  ShapeOutput(d->cinfo, picture, static_cast<int>(d->cinfo.output_height), name_);
  // The profile, when the file carries one for its inks, converts them;
  // it describes the four samples only, so it does not stay with the
  // red, green and blue picture.
  const bool inks = d->cinfo.num_components == 4;
  std::unique_ptr<CmykToRgb> convert;
  if (inks) convert = std::make_unique<CmykToRgb>(metadata_.Icc, d->cinfo.saw_Adobe_marker != FALSE);
  std::vector<std::uint8_t> inkRows;
  // Bottom-up storage: the top row is stored last and each next row one
  // stride below it.
  DecodeRows(d, convert.get(), inkRows, picture.ScanLine(0), -static_cast<std::ptrdiff_t>(picture.Stride()),
             d->cinfo.output_height, name_);
  if (inks) metadata_.Icc.clear();

  const ReadGaps gaps = JudgeGaps(*d.get());
  if (!FinishDecompress(d.get())) ThrowDecodeError(name_, d->error);

  bitmap_ = std::move(picture);
  hasBitmap_ = true;
  gaps_ = gaps;
}

void JpegPicture::Compress(const QString& what) {
  if (!data_.isEmpty()) return;
  const WorkingBitmap& source = bitmap_;
  if (!hasBitmap_ || source.Empty()) throw EmptyPictureError(what);

  QByteArray stream;
  Compressor c;
  std::vector<unsigned char> scratch;
  if (!StartCompress(c.get(), MemoryDestination(c.get(), &stream), static_cast<JDIMENSION>(source.Width()),
                     static_cast<JDIMENSION>(source.Height()), quality_, fullChroma_,
                     JfifDensityOf(source.XPelsPerMeter(), source.YPelsPerMeter())) ||
      !WriteMetadata(c.get(), metadata_) || !WritePictureRows(c.get(), source, source.Height(), scratch) ||
      !FinishCompress(c.get()))
    throw EncodeError(what, c->error);
  data_ = std::move(stream);
}

void JpegPicture::SaveToFile(const QString& path) {
  Compress(path);
  WriteFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(data_.constData()),
                                      static_cast<std::size_t>(data_.size())));
}

}  // namespace velmora
