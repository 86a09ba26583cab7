#pragma once
// The EXIF block of a picture file read by libexif itself, with the default
// options every libexif user gets: what a viewer would see of our writing.

#include <QByteArray>

#include <libexif/exif-data.h>

#include <memory>

namespace velmora::test {

struct ExifDeleter {
  void operator()(ExifData* d) const { exif_data_unref(d); }
};
using Exif = std::unique_ptr<ExifData, ExifDeleter>;

/// `tiff`: the block as the picture file holds it, without the "Exif\0\0" mark.
inline Exif ReadExif(const QByteArray& tiff) {
  const QByteArray block = QByteArray("Exif\0\0", 6) + tiff;
  return Exif(exif_data_new_from_data(reinterpret_cast<const unsigned char*>(block.constData()),
                                      static_cast<unsigned int>(block.size())));
}

}  // namespace velmora::test
