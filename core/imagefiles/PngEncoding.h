#pragma once
// Writing a PNG file row by row, shared by PngPicture::Save (a whole
// picture) and PngRowSink (rows as they come): everything before the image
// data, each row converted, Sub filtered and deflated, then the last IDAT
// chunk and IEND. The rules are those of PngPicture.h. Internal to
// core/imagefiles.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/imagefiles/PngDeflate.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora::png {

using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

/// Refuses a picture of no pixels: ImageFormatError naming `what`.
void CheckWritable(const PixelLayout& layout, int height, const QString& what);

class Encoder {
public:
  /// Writes the signature and every chunk before the image data of a
  /// picture `height` rows high in `layout` (width, depth, colour table,
  /// key, masks), through `sink`, which must outlive the encoder.
  /// The image data are deflated by `deflate`'s rules; the bytes do not
  /// depend on its pool.
  Encoder(const PixelLayout& layout, int height, const PhotoMetadata& metadata, const ByteSink& sink,
          const DeflateSettings& deflate = {});
  ~Encoder();
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  /// Converts, filters and compresses row y (from the top) of `b`, which has
  /// the layout the encoder was made for; rows come top row first.
  void Row(const WorkingBitmap& b, int y);
  /// After the last row: the rest of the image data and IEND.
  void Finish();

private:
  class Idat;
  const ByteSink& sink_;
  int bits_;
  bool indexed_;
  bool alpha_;  // colour type 6
  bool plain32_;
  std::size_t width_;
  std::size_t rowBytes_;
  unsigned tailBits_;
  std::vector<std::uint8_t> plain_;
  std::vector<std::uint8_t> filtered_;
  std::unique_ptr<Idat> idat_;
};

}  // namespace velmora::png
