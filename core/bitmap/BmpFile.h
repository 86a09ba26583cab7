#pragma once
// Windows BMP files (device-independent bitmaps) for the working bitmap.
//
// Reading keeps the file's pixel layout: bits per pixel, colour table,
// bit-field masks, row order and resolution come over unchanged and the pixel
// rows are one block copy, except that run-length files are expanded to plain
// 32-bit pixels. Writing gives that layout back with a 40-byte information
// header (or the 12-byte core header the picture came with), never compressed.
//
// WorkingBitmap::LoadFromFile and WorkingBitmap::SaveToFile are defined in
// BmpFile.cpp with the same parser as the functions below, which work on
// memory so that it can be tested and fuzzed without files. LoadFromFile reads
// the rows of an uncompressed file straight into the picture.

#include "core/bitmap/WorkingBitmap.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velmora {

/// Parses a complete BMP file held in `data`.
///
/// An empty buffer, and a header whose width or height is 0, give an empty
/// (0 × 0) picture. Missing pixel bytes at the end of the file read as 0.
/// The pixel-data offset of the file header is not used: the pixels are taken
/// right after the colour table.
///
/// Throws ImageFormatError, whose message starts with `nameForErrors`, when the
/// data are not a BMP file this program reads: no "BM" signature, the data end
/// inside the headers, masks or colour table, planes other than 1, an unknown
/// compression or depth, masks with a depth other than 16 or 32, run-length
/// data that does not fit its depth or is stored top row first, a header size
/// below 40 other than 12, more than 256 colours used, a negative width, or a
/// picture larger than ImageLimits::max_incl_pixels. Everything is checked
/// before the picture is allocated; std::bad_alloc when memory runs out.
WorkingBitmap LoadBmpFromMemory(std::span<const std::uint8_t> data, const QString& nameForErrors);

/// Bytes sink used by the writers: called with consecutive pieces of the file.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

/// Writes `picture` as a BMP file through `sink`: the headers in one piece,
/// then the pixel rows in their stored order in one piece.
///
/// A 32-bit picture marked PremultipliedAlpha is un-premultiplied in place
/// first and loses the mark, so writing it twice gives the same bytes twice.
/// Nothing is changed and nothing is passed to the sink when the picture does
/// not fit in a BMP file (a file beyond 4 GiB): then ImageFormatError naming
/// `nameForErrors` is thrown.
void WriteBmp(WorkingBitmap& picture, const ByteSink& sink, const QString& nameForErrors);

/// WriteBmp into a fresh buffer.
std::vector<std::uint8_t> SaveBmpToMemory(WorkingBitmap& picture, const QString& nameForErrors = QString());

/// Undoes premultiplied alpha on the colour bytes of a 32-bit picture: each
/// colour byte c of a pixel with alpha a ≠ 0 becomes c × 255 / a rounded half
/// up (at most 255), with a = 0 the colour becomes black. The fourth byte
/// stays. Does not touch the PremultipliedAlpha mark; other depths are left alone.
void UnpremultiplyAlpha(WorkingBitmap& picture) noexcept;

}  // namespace velmora
