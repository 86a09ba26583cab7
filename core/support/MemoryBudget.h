#pragma once
// The memory budget of a picture that must be held whole, and the refusals
// that guard it and the filling in of what a file lacks. The bounds are in
// CheckedMath.h (ImageLimits); these are the words.

#include "core/support/Errors.h"

#include <QString>

#include <cstdint>

namespace velmora {

/// A picture refused because holding it whole would take more memory than
/// the budget allows. A caller may say how to raise the budget.
class MemoryBudgetError : public ImageFormatError {
public:
  using ImageFormatError::ImageFormatError;
};

/// Bytes of a picture of `width` × `height` pixels at `bitsPerPixel`, rows
/// padded as a working bitmap pads them; UINT64_MAX when that does not fit
/// in 64 bits.
std::uint64_t HeldPictureBytes(std::uint64_t width, std::uint64_t height, int bitsPerPixel) noexcept;

/// a + b, UINT64_MAX when the sum does not fit: for adding up needs that
/// are compared with a budget, never used as a size.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept;

/// Throws MemoryBudgetError naming `name` when holding the picture of
/// `width` × `height` pixels takes `needBytes`, more than `budgetBytes`:
/// "this picture of W × H pixels would need N MiB of memory to be held
/// whole, more than the M MiB allowed".
void CheckMemoryBudget(const QString& name, std::uint64_t width, std::uint64_t height, std::uint64_t needBytes,
                       std::uint64_t budgetBytes);

/// The refusal of a picture of `width` × `height` pixels beyond the one
/// pixel limit of a picture held whole (ImageLimits::max_incl_pixels):
/// "picture of W × H pixels is larger than this program accepts".
ImageFormatError TooManyPixelsError(const QString& name, std::uint64_t width, std::uint64_t height);

/// The check, from a header and before anything is decoded, that a picture
/// which is held whole fits: throws TooManyPixelsError beyond the pixel
/// limit, and MemoryBudgetError when holding it takes `needBytes`, more
/// than `budgetBytes`. So a file of a few bytes that claims a huge picture
/// is refused instead of filling memory.
void CheckHeldPicture(const QString& name, std::uint64_t width, std::uint64_t height, std::uint64_t needBytes,
                      std::uint64_t budgetBytes);

/// The refusal of a file whose data ended so early that filling in the rest
/// would pass the bound of MissingPixelsWithinBound: "ends early; too much
/// of the picture is missing", naming `name`.
ImageFormatError TooMuchMissingError(const QString& name);

}  // namespace velmora
