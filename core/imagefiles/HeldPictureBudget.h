#pragma once
// The one check that a picture which a library decodes whole (HEIF, WebP, a
// TIFF laid out in planes or tiles) fits in memory, made from its header
// before anything is decoded, so a file of a few bytes that claims a huge
// picture is refused instead of filling memory.

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"

#include <QString>

#include <cstdint>

namespace velmora {

/// Most bytes that one picture held whole may take while it is decoded:
/// the library's own buffer and the picture it becomes (1 GiB).
inline constexpr std::uint64_t kMaxInclHeldPictureBytes = std::uint64_t{1} << 30;

/// Throws ImageFormatError naming `path` when a picture of `width` ×
/// `height` pixels, decoded at `bytesPerPixel` bytes a pixel, goes beyond the
/// pixel limit or kMaxInclHeldPictureBytes.
inline void CheckHeldPicture(const QString& path, std::uint64_t width, std::uint64_t height, unsigned bytesPerPixel) {
  const auto pixels = CheckedMul(width, height);
  const auto bytes = pixels ? CheckedMul(*pixels, bytesPerPixel) : std::nullopt;
  if (!bytes || *pixels > ImageLimits::max_incl_pixels || *bytes > kMaxInclHeldPictureBytes)
    throw ImageFormatError(path, InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot",
                                            "picture of %1 × %2 pixels is larger than this program accepts")
                                     .arg(width)
                                     .arg(height));
}

}  // namespace velmora
