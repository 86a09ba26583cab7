#pragma once
// The x87 unit itself, for checking ExtendedFloat against it: on x86 GCC's
// `long double` is the 80-bit format, computed by the x87 unit at 64-bit
// precision, so the two must agree to the bit. Elsewhere there is no hardware
// to compare with (nothing of it is defined) and the tests fall back on the
// digests and bit patterns that the x86 run produced.
//
// Also the operand generator shared by the tests' fixed sample and the long
// proof run, so both draw from the same kinds of numbers.

#include "core/support/ExtendedFloat.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

namespace velmora::test {

#if defined(__x86_64__) || defined(__i386__)
static_assert(std::numeric_limits<long double>::digits == 64, "x86 long double is the x87 80-bit format");

inline long double ToHardware(const ExtendedFloat& x) {
  unsigned char bytes[sizeof(long double)] = {};
  const std::uint64_t significand = x.X87Significand();
  const std::uint16_t signExponent = x.X87SignExponent();
  std::memcpy(bytes, &significand, 8);  // little-endian memory image: significand, then sign and exponent
  std::memcpy(bytes + 8, &signExponent, 2);
  long double v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

inline ExtendedFloat FromHardware(long double v) {
  unsigned char bytes[sizeof(long double)];
  std::memcpy(bytes, &v, sizeof v);
  std::uint64_t significand;
  std::uint16_t signExponent;
  std::memcpy(&significand, bytes, 8);
  std::memcpy(&signExponent, bytes + 8, 2);
  return ExtendedFloat::FromX87Bits(signExponent, significand);
}

/// The same bits, sign of zero included.
inline bool SameBits(const ExtendedFloat& a, const ExtendedFloat& b) {
  return a.X87SignExponent() == b.X87SignExponent() && a.X87Significand() == b.X87Significand();
}
#endif

/// Random operands of the kinds that exercise rounding: full random
/// significands, runs of ones and zeros (carries through every bit, ties),
/// small integers, and exponents near each other (cancellation, every
/// alignment shift from 0 past 128) or far apart. Exponents stay within
/// ±4000 so no product or quotient leaves the format's normal range.
class OperandSource {
public:
  explicit OperandSource(std::uint64_t seed) : rng_(seed) {}

  ExtendedFloat Next() {
    const std::uint64_t kind = rng_() % 8;
    std::uint64_t significand;
    switch (kind) {
      case 0: significand = ~std::uint64_t{0} << (rng_() % 64); break;        // ones, then zeros
      case 1: significand = (std::uint64_t{1} << 63) | (rng_() % 4); break;      // a power of two, barely above
      case 2: significand = ~std::uint64_t{0} >> (rng_() % 3) << (rng_() % 3); break;
      case 3: return ExtendedFloat::FromInt(static_cast<std::int64_t>(rng_() % 1024) - 512);
      default: significand = rng_() | (std::uint64_t{1} << 63); break;
    }
    significand |= std::uint64_t{1} << 63;
    // Near the previous exponent half of the time, so sums cancel and align
    // at every shift.
    const std::int32_t exponent = rng_() % 2 == 0
                                      ? last_ + static_cast<std::int32_t>(rng_() % 140) - 70
                                      : static_cast<std::int32_t>(rng_() % 8000) - 4000;
    last_ = exponent < -4000 ? -4000 : (exponent > 4000 ? 4000 : exponent);
    const std::uint16_t sign = rng_() % 2 == 0 ? 0x8000u : 0u;
    return ExtendedFloat::FromX87Bits(static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(last_ + 16383)),
                                      significand);
  }

  /// A value whose truncation fits in 64 bits, from tiny fractions to 2^62.
  ExtendedFloat NextInInteger() {
    const std::uint64_t significand = rng_() | (std::uint64_t{1} << 63);
    const std::int32_t exponent = static_cast<std::int32_t>(rng_() % 79) - 16;  // −16 … 62
    const std::uint16_t sign = rng_() % 2 == 0 ? 0x8000u : 0u;
    return ExtendedFloat::FromX87Bits(static_cast<std::uint16_t>(sign | static_cast<std::uint16_t>(exponent + 16383)),
                                      significand);
  }

  std::int64_t NextInt() {
    const std::uint64_t bits = rng_();
    return static_cast<std::int64_t>(bits >> (rng_() % 64));
  }

private:
  std::mt19937_64 rng_;
  std::int32_t last_ = 0;
};

}  // namespace velmora::test
