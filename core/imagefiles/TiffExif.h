#pragma once
// EXIF data in TIFF files. A TIFF file is itself the structure an EXIF block
// is made of: the camera's make, model, date and orientation are tags of the
// picture's own directory, and the exposure and location data are
// directories of their own that it points to. Reading gathers those into an
// EXIF block as the other kinds carry it (a TIFF structure, PhotoMetadata);
// writing spreads a block over a TIFF file's directory the same way.
//
// Both work on untrusted bytes: every directory, count and offset is checked
// against what the file or block holds, the result is bounded by
// PhotoMetadataLimits::max_incl_exif_bytes, and a block that cannot be made
// or read is left out, never an error.

#include "core/support/ByteSource.h"

#include <QByteArray>

#include <cstdint>
#include <utility>
#include <vector>

namespace velmora {

/// The EXIF block of the classic (not Big) TIFF file in `bytes` whose picture's
/// directory starts at `directory`: a TIFF structure in the file's byte
/// order holding that directory's descriptive tags (description, make,
/// model, orientation, software, date, artist, host, copyright) and copies
/// of its EXIF directory (with its interoperability directory) and GPS
/// directory. The maker's note is left out: its offsets point into the file
/// it came from. Empty when the file has neither an EXIF or GPS directory
/// nor a tag that describes the photo (orientation and software alone do
/// not), and when a directory reaches outside the file or the block would
/// pass the limit.
QByteArray ExifFromTiff(ByteSource& bytes, std::uint64_t directory);

/// How an EXIF block goes into a TIFF file written in the block's byte
/// order: the block's bytes from offset 8 on are written at the same offsets
/// of the file, right after its header, so the offsets within them hold; the
/// picture's directory then points at the EXIF and GPS directories and
/// carries the first directory's descriptive tags and orientation itself.
struct ExifForTiff {
  bool BigEndian = false;
  /// The block's bytes, with its first directory's entries blanked (the
  /// picture's directory takes their place): written from offset 8 on.
  /// Empty when the block has no EXIF or GPS directory.
  QByteArray Body;
  std::uint32_t ExifDirectory = 0;  ///< offset, 0 for none
  std::uint32_t GpsDirectory = 0;   ///< offset, 0 for none
  std::uint16_t Orientation = 0;    ///< 1-8, 0 when the block states none
  /// ASCII tags of the first directory (tag, text without its NUL).
  std::vector<std::pair<std::uint16_t, QByteArray>> Texts;
};

/// Reads `exif` (a TIFF structure, as PhotoMetadata holds it) for writing
/// into a TIFF file. An empty or unusable block gives an empty result.
ExifForTiff ExifIntoTiff(const QByteArray& exif);

}  // namespace velmora
