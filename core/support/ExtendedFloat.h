#pragma once
// The x87 80-bit extended format in software: a 64-bit significand with an
// explicit integer bit and a 15-bit exponent, every operation rounded to
// nearest with ties to even, exactly as an x87 unit with its precision set to
// 64 bits rounds it. The frame's shading is defined in this format; computing
// it here instead of in `long double` gives the same bits on every processor
// (on aarch64 `long double` is binary128, with MSVC and on Apple silicon it is
// a plain double).
//
// Domain: zeros (with their sign) and normal numbers of the format, exponents
// −16382 … 16383. A result that would leave that range (overflow, or a
// magnitude below 2^−16382, where x87 would go denormal) and a division by
// zero throw InternalError instead of producing an infinity, a NaN or a
// denormal; the shading never comes near them (its values lie between 2^−14
// and 2^9). Denormal, infinite and NaN operands cannot be made from integers
// and are refused by FromX87Bits.

#include <compare>
#include <cstdint>

namespace velmora {

class ExtendedFloat {
public:
  /// +0.
  constexpr ExtendedFloat() noexcept = default;

  /// n, exactly (every 64-bit integer fits in 64 significand bits), as the
  /// x87 FILD instruction loads it.
  static ExtendedFloat FromInt(std::int64_t n) noexcept;

  /// The number whose x87 memory image is `signExponent` (sign in bit 15,
  /// exponent biased by 16383 in bits 0-14) and `significand` (the integer
  /// bit is bit 63). Throws InternalError for an encoding outside the domain
  /// (denormal, pseudo-denormal, unnormal, infinity, NaN).
  static ExtendedFloat FromX87Bits(std::uint16_t signExponent, std::uint64_t significand);

  /// The x87 memory image of this number: the sign and the biased exponent,
  /// and the significand with its integer bit (both 0 for a zero).
  std::uint16_t X87SignExponent() const noexcept;
  std::uint64_t X87Significand() const noexcept { return significand_; }

  bool IsZero() const noexcept { return significand_ == 0; }
  bool IsNegative() const noexcept { return negative_; }

  friend ExtendedFloat operator+(const ExtendedFloat& a, const ExtendedFloat& b);
  friend ExtendedFloat operator-(const ExtendedFloat& a, const ExtendedFloat& b);
  friend ExtendedFloat operator*(const ExtendedFloat& a, const ExtendedFloat& b);
  /// Throws InternalError when b is zero.
  friend ExtendedFloat operator/(const ExtendedFloat& a, const ExtendedFloat& b);
  ExtendedFloat operator-() const noexcept;

  /// Numeric comparison: +0 equals −0.
  friend bool operator==(const ExtendedFloat& a, const ExtendedFloat& b) noexcept;
  friend std::strong_ordering operator<=>(const ExtendedFloat& a, const ExtendedFloat& b) noexcept;

  /// The value truncated toward zero, as C++'s conversion of a `long double`
  /// to std::int64_t does on x86 (FISTTP). A value outside the 64-bit range
  /// gives INT64_MIN, x87's "integer indefinite", instead of undefined
  /// behaviour.
  std::int64_t TruncateToInt64() const noexcept;

private:
  friend class ExtendedFloatRounding;
  // value = (−1)^negative × significand × 2^(exponent − 63); a non-zero
  // significand has bit 63 set.
  std::uint64_t significand_ = 0;
  std::int32_t exponent_ = 0;
  bool negative_ = false;
};

}  // namespace velmora
