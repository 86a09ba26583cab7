/*
 * Guards the memory a picture would take: sizes are worked out with overflow checks, then held
 * against the pixel limit and the caller's budget. A size too large for 64 bits becomes the
 * largest 64-bit value instead of wrapping to a small one, so it fails every lower budget. Error
 * texts get their language when the error is built.
 */
#include "core/support/MemoryBudget.h"

#include "core/support/CheckedMath.h"
#include "core/support/Language.h"

#include <limits>

namespace velmora {

namespace {

constexpr std::uint64_t kNoFit = std::numeric_limits<std::uint64_t>::max();

// MiB for messages: a need rounded up, a budget rounded down.
unsigned long long MiBUp(std::uint64_t bytes) { return (bytes >> 20) + ((bytes & 0xFFFFF) != 0); }
// Rounding the two apart keeps the need above the budget in the message: 104857601 bytes against
// 104857600 reads as 101 against 100 MiB.
unsigned long long MiBDown(std::uint64_t bytes) { return bytes >> 20; }

}  // namespace

std::uint64_t HeldPictureBytes(std::uint64_t width, std::uint64_t height, int bitsPerPixel) noexcept {
  // A depth of zero or less counts as 1 bit per pixel, which also keeps a negative int from
  // turning into a huge unsigned value.
  const auto stride = RowStride(width, static_cast<std::uint64_t>(bitsPerPixel > 0 ? bitsPerPixel : 1));
  const auto bytes = stride ? CheckedMul(*stride, height) : std::nullopt;
  return bytes ? *bytes : kNoFit;
}

// Once a part is kNoFit the sum stays kNoFit, so needs can be added in a chain without checks in
// between.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  const auto sum = CheckedAdd(a, b);
  return sum ? *sum : kNoFit;
}

void CheckMemoryBudget(const QString& name, std::uint64_t width, std::uint64_t height, std::uint64_t needBytes,
                       std::uint64_t budgetBytes) {
  // A need equal to the budget passes.
  if (needBytes <= budgetBytes) return;
  throw MemoryBudgetError(name, InLanguage("denna bild på %1 × %2 pixlar skulle behöva %3 MiB minne för att hållas "
                                           "hel, mer än de %4 MiB som tillåts",
                                           "this picture of %1 × %2 pixels would need %3 MiB of memory to be held "
                                           "whole, more than the %4 MiB allowed")
                                    .arg(width)
                                    .arg(height)
                                    .arg(MiBUp(needBytes))
                                    .arg(MiBDown(budgetBytes)));
}

ImageFormatError TooManyPixelsError(const QString& name, std::uint64_t width, std::uint64_t height) {
  return ImageFormatError(name, InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot",
                                           "picture of %1 × %2 pixels is larger than this program accepts")
                                    .arg(width)
                                    .arg(height));
}

void CheckHeldPicture(const QString& name, std::uint64_t width, std::uint64_t height, std::uint64_t needBytes,
                      std::uint64_t budgetBytes) {
  // The pixel limit comes first, so a picture over both limits gets the format error; a product
  // that overflows counts as over the limit.
  const auto pixels = CheckedMul(width, height);
  if (!pixels || *pixels > ImageLimits::max_incl_pixels) throw TooManyPixelsError(name, width, height);
  CheckMemoryBudget(name, width, height, needBytes, budgetBytes);
}

ImageFormatError TooMuchMissingError(const QString& name) {
  return ImageFormatError(name, InLanguage("slutar för tidigt; för mycket av bilden saknas",
                                           "ends early; too much of the picture is missing"));
}

}  // namespace velmora
