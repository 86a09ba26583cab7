// JpegPicture's decoding is the rows of a JpegRowSource over its bytes read
// into memory, and its encoding the held picture written into a JpegRowSink
// that collects the stream in memory; the rest keeps the header's facts.

#include "core/imagefiles/JpegPicture.h"

#include "core/bitmap/RowStream.h"
#include "core/imagefiles/JpegCodec.h"
#include "core/imagefiles/JpegRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/FileIO.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>

namespace velmora {
namespace {

// A picture decoded whole never goes beyond the program-wide pixel limit,
// whatever the limits say.
JpegPicture::DecodeLimits HeldLimits(JpegPicture::DecodeLimits limits) {
  limits.max_incl_pixels = std::min(limits.max_incl_pixels, ImageLimits::max_incl_pixels);
  return limits;
}

}  // namespace

void JpegPicture::LoadFromFile(const QString& path) {
  LoadFromData(ReadWholeFile(path), path);
}

void JpegPicture::LoadFromData(QByteArray data, const QString& name) {
  // The header and its metadata markers; an empty file has neither.
  const JpegRowSource header(MemoryBytes(data, name), HeldLimits(limits_));
  data_ = std::move(data);
  name_ = name;
  bitmap_.Release();
  hasBitmap_ = false;
  width_ = header.Width();
  height_ = header.Height();
  grayscale_ = header.Grayscale();
  multiScan_ = header.MultiScan();
  coefficientBytes_ = header.CoefficientBytes();
  components_ = header.Components();
  adobeMarker_ = header.AdobeMarker();
  metadata_ = header.Metadata();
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
  quality_ = jpeg::ClampedQuality(quality);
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
  // An empty file reaches the decoder too, which refuses it as empty input.
  JpegRowSource source(MemoryBytes(data_, name_), HeldLimits(limits_));
  source.Start();
  WorkingBitmap picture = ReadWholePicture(source);
  // The profile of a four-ink file described the inks, not the red, green
  // and blue picture decoded.
  if (source.Components() == 4) metadata_.Icc.clear();
  bitmap_ = std::move(picture);
  hasBitmap_ = true;
  gaps_ = source.Gaps();
}

void JpegPicture::Compress(const QString& what) {
  if (!data_.isEmpty()) return;
  QByteArray stream;
  // The sink refuses an empty picture (nothing assigned) with the words of
  // any destination.
  JpegRowSink sink(FormatOf(bitmap_), stream, what, quality_, fullChroma_, metadata_);
  // The held picture is one band, read where it is stored.
  sink.WriteRows(bitmap_, bitmap_.Height());
  sink.Finish();
  data_ = std::move(stream);
}

void JpegPicture::SaveToFile(const QString& path) {
  Compress(path);
  WriteFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(data_.constData()),
                                      static_cast<std::size_t>(data_.size())));
}

}  // namespace velmora
