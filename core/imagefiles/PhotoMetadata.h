#pragma once
// What a photo file says about its picture besides the pixels, kept so that
// the framed file says it too: the camera's EXIF data (date, camera,
// exposure, location, orientation), the XMP packet and the ICC colour
// profile.
//
// Everything here comes from untrusted files. The blocks are bounded in size
// (PhotoMetadataLimits), EXIF is read and rewritten by libexif with its
// memory capped, and ICC profiles are opened by LittleCMS; a block that is
// damaged, hostile or of the wrong kind is dropped, never an error: the
// picture frames all the same.

#include "core/bitmap/Orientation.h"

#include <QByteArray>

#include <cstddef>

namespace velmora {

/// Inclusive bounds on the metadata blocks that are read and written.
struct PhotoMetadataLimits {
  /// EXIF in one JPEG APP1 marker: 65535 bytes less the length field and
  /// the "Exif\0\0" identifier. libexif reads no further either.
  static constexpr qsizetype max_incl_exif_bytes = 65535 - 2 - 6;
  /// An XMP packet in one JPEG APP1 marker, after its 29-byte namespace
  /// identifier (the "standard" XMP of a JPEG file; extended XMP is not kept).
  static constexpr qsizetype max_incl_xmp_bytes = 65535 - 2 - 29;
  /// An ICC profile; in JPEG it is spread over at most 255 APP2 markers.
  static constexpr qsizetype max_incl_icc_bytes = qsizetype{16} << 20;
  /// Memory libexif may use to read or rewrite one EXIF block. A block of
  /// 64 KB needs a few hundred kilobytes; entries whose values share bytes
  /// could otherwise make it copy the block thousands of times.
  static constexpr std::size_t max_incl_exif_memory_bytes = std::size_t{4} << 20;
};

/// The metadata blocks of a photo, each as its file holds it (empty: none).
struct PhotoMetadata {
  /// The EXIF data as a TIFF structure (starting "II*\0" or "MM\0*"), as a
  /// PNG eXIf chunk holds it; a JPEG APP1 marker adds "Exif\0\0" before it.
  QByteArray Exif;
  /// The XMP packet, UTF-8 XML.
  QByteArray Xmp;
  /// An ICC colour profile.
  QByteArray Icc;

  bool Empty() const noexcept { return Exif.isEmpty() && Xmp.isEmpty() && Icc.isEmpty(); }
  friend bool operator==(const PhotoMetadata&, const PhotoMetadata&) = default;
};

/// What libexif makes of an EXIF block.
struct ExifFacts {
  /// libexif read the block without finding damage: no directory or value
  /// outside the block, no directory reached twice, no entry dropped, and
  /// the memory cap held. Damaged blocks are neither used nor kept.
  bool Sound = false;
  /// The Orientation tag of the first directory; TopLeft when it is
  /// missing, outside 1 to 8, or the block is not sound.
  Orientation StatedOrientation = Orientation::TopLeft;
};

/// Reads `exif` (a TIFF structure, at most max_incl_exif_bytes) with libexif.
ExifFacts InspectExif(const QByteArray& exif);

/// The EXIF block to write for a picture of `width` × `height` pixels made
/// from one whose block was `exif`: the thumbnail and its directory removed
/// (it shows the picture before framing), the pixel dimensions that the
/// block states set to the picture's, and, when `turnedUpright`, the
/// orientation set to TopLeft. Every other entry keeps its value, unknown
/// ones included; libexif lays the block out anew (and rewrites the maker
/// notes it knows with their offsets). Empty when the block is not sound or
/// the result would not fit max_incl_exif_bytes.
QByteArray RewriteExif(const QByteArray& exif, int width, int height, bool turnedUpright);

/// The XMP packet to write: `xmp` as it is, but when `turnedUpright`, a
/// tiff:Orientation property of 2 to 8 says 1 (the same number of bytes, so
/// the packet's padding stays). Empty when `xmp` exceeds max_incl_xmp_bytes.
QByteArray RewriteXmp(const QByteArray& xmp, bool turnedUpright);

/// What an ICC profile describes, as LittleCMS reads its header.
enum class ProfileKind {
  Unusable,  ///< too short or long, damaged, or one LittleCMS cannot use as input
  Rgb,       ///< red-green-blue data: travels with a picture of such pixels
  Cmyk,      ///< four inks: converts a CMYK JPEG's samples, never travels
  Other,     ///< gray and every other colour space: describes no pixels written
};
ProfileKind KindOfProfile(const QByteArray& icc);

}  // namespace velmora
