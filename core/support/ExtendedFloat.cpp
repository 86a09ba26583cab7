#include "core/support/ExtendedFloat.h"

#include "core/support/Errors.h"

#include <bit>
#include <limits>

namespace velmora {

namespace {

constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;
constexpr std::int32_t kExponentBias = 16383;
constexpr std::int32_t kMaxExponent = 16383;
constexpr std::int32_t kMinExponent = -16382;

// A 128-bit fixed-point intermediate: the bits of an exact (or sticky) result
// before it is rounded to 64. Written with 64-bit halves so that it means the
// same on every compiler (MSVC has no 128-bit integer).
struct Wide {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
};

// Shifts right by s and ORs every bit shifted out into bit 0 ("sticky"). The
// rounding looks only at bit 63 of lo and whether anything lies below it, so
// a 1 in bit 0 stands for any non-zero tail: it can neither create nor hide a
// tie, since bit 0 lies far below the rounding position even after the one
// place of normalisation that an add or a cancelling subtract needs.
Wide ShiftRightSticky(Wide w, std::int32_t s) noexcept {
  if (s <= 0) return w;
  if (s < 64) {
    const std::uint64_t lost = w.lo << (64 - s);
    return {w.hi >> s, (w.lo >> s) | (w.hi << (64 - s)) | (lost != 0 ? 1u : 0u)};
  }
  if (s == 64) return {0, w.hi | (w.lo != 0 ? 1u : 0u)};
  if (s < 128) {
    const std::uint64_t lost = (w.hi << (128 - s)) | w.lo;
    return {0, (w.hi >> (s - 64)) | (lost != 0 ? 1u : 0u)};
  }
  return {0, (w.hi | w.lo) != 0 ? 1u : 0u};
}

Wide ShiftLeft(Wide w, std::int32_t s) noexcept {
  if (s <= 0) return w;
  if (s >= 64) return {w.lo << (s - 64), 0};
  return {(w.hi << s) | (w.lo >> (64 - s)), w.lo << s};
}

// The exact 128-bit product of two 64-bit numbers, from 32-bit halves.
Wide MultiplyFull(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
  const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
  const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xFFFFFFFFu)};
}

}  // namespace

// The one place where a result is rounded: `w` holds the significand in its
// high half (bit 63 set) and the bits below it in its low half, the value
// being (w.hi + w.lo / 2^64) × 2^(exponent − 63). Rounds to nearest, ties to
// the even significand, as the x87 unit does at 64-bit precision.
class ExtendedFloatRounding {
public:
  static ExtendedFloat Round(bool negative, std::int32_t exponent, Wide w) {
    std::uint64_t significand = w.hi;
    if (w.lo > kTopBit || (w.lo == kTopBit && (significand & 1u) != 0)) {
      ++significand;
      if (significand == 0) {  // 1.111…1 rounded up to 10.000…0
        significand = kTopBit;
        ++exponent;
      }
    }
    if (exponent > kMaxExponent) throw InternalError("extended arithmetic: the result overflows the 80-bit format");
    if (exponent < kMinExponent) throw InternalError("extended arithmetic: the result is below the 80-bit format's normal range");
    return Make(negative, exponent, significand);
  }
  static ExtendedFloat Make(bool negative, std::int32_t exponent, std::uint64_t significand) noexcept {
    ExtendedFloat x;
    x.negative_ = negative;
    x.exponent_ = significand == 0 ? 0 : exponent;
    x.significand_ = significand;
    return x;
  }
  static std::uint64_t Significand(const ExtendedFloat& x) noexcept { return x.significand_; }
  static std::int32_t Exponent(const ExtendedFloat& x) noexcept { return x.exponent_; }
};

namespace {

using R = ExtendedFloatRounding;

// Compares |a| with |b|.
std::strong_ordering CompareMagnitude(const ExtendedFloat& a, const ExtendedFloat& b) noexcept {
  if (a.IsZero() || b.IsZero()) return !a.IsZero() <=> !b.IsZero();
  if (R::Exponent(a) != R::Exponent(b)) return R::Exponent(a) <=> R::Exponent(b);
  return R::Significand(a) <=> R::Significand(b);
}

}  // namespace

ExtendedFloat ExtendedFloat::FromInt(std::int64_t n) noexcept {
  if (n == 0) return {};
  // The magnitude of INT64_MIN is 2^63, which an unsigned 64-bit number holds.
  const std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const int zeros = std::countl_zero(magnitude);
  return R::Make(n < 0, 63 - zeros, magnitude << zeros);
}

ExtendedFloat ExtendedFloat::FromX87Bits(std::uint16_t signExponent, std::uint64_t significand) {
  const bool negative = (signExponent & 0x8000u) != 0;
  const std::int32_t biased = signExponent & 0x7FFF;
  if (biased == 0 && significand == 0) return R::Make(negative, 0, 0);
  if (biased == 0 || biased == 0x7FFF || (significand & kTopBit) == 0)
    throw InternalError("extended arithmetic: a denormal, unnormal, infinite or NaN encoding");
  return R::Make(negative, biased - kExponentBias, significand);
}

std::uint16_t ExtendedFloat::X87SignExponent() const noexcept {
  const std::uint32_t sign = negative_ ? 0x8000u : 0u;
  return static_cast<std::uint16_t>(IsZero() ? sign : sign | static_cast<std::uint32_t>(exponent_ + kExponentBias));
}

ExtendedFloat ExtendedFloat::operator-() const noexcept {
  ExtendedFloat x = *this;
  x.negative_ = !negative_;
  return x;
}

ExtendedFloat operator+(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (a.IsZero() && b.IsZero()) return R::Make(a.negative_ && b.negative_, 0, 0);  // −0 only from −0 + −0
  if (a.IsZero()) return b;
  if (b.IsZero()) return a;

  const bool aLarger = CompareMagnitude(a, b) != std::strong_ordering::less;
  const ExtendedFloat& big = aLarger ? a : b;
  const ExtendedFloat& small = aLarger ? b : a;
  std::int32_t exponent = big.exponent_;
  const Wide x{big.significand_, 0};
  const Wide y = ShiftRightSticky({small.significand_, 0}, big.exponent_ - small.exponent_);

  Wide r;
  if (a.negative_ == b.negative_) {
    r.lo = x.lo + y.lo;
    const std::uint64_t carry = r.lo < x.lo ? 1u : 0u;
    r.hi = x.hi + y.hi + carry;
    if (r.hi < x.hi || (carry != 0 && r.hi == x.hi)) {  // the sum reached 2^128
      r = ShiftRightSticky(r, 1);
      r.hi |= kTopBit;
      ++exponent;
    }
  } else {
    r.lo = x.lo - y.lo;
    const std::uint64_t borrow = x.lo < y.lo ? 1u : 0u;
    r.hi = x.hi - y.hi - borrow;
    if (r.hi == 0 && r.lo == 0) return {};  // exact cancellation gives +0 when rounding to nearest
    const int zeros = r.hi != 0 ? std::countl_zero(r.hi) : 64 + std::countl_zero(r.lo);
    r = ShiftLeft(r, zeros);
    exponent -= zeros;
  }
  return R::Round(big.negative_, exponent, r);
}

ExtendedFloat operator-(const ExtendedFloat& a, const ExtendedFloat& b) { return a + (-b); }

ExtendedFloat operator*(const ExtendedFloat& a, const ExtendedFloat& b) {
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero() || b.IsZero()) return R::Make(negative, 0, 0);
  Wide p = MultiplyFull(a.significand_, b.significand_);
  // Both significands lie in [2^63, 2^64), so the product lies in [2^126, 2^128).
  std::int32_t exponent = a.exponent_ + b.exponent_ + 1;
  if ((p.hi & kTopBit) == 0) {
    p = ShiftLeft(p, 1);
    --exponent;
  }
  return R::Round(negative, exponent, p);
}

ExtendedFloat operator/(const ExtendedFloat& a, const ExtendedFloat& b) {
  if (b.IsZero()) throw InternalError("extended arithmetic: division by zero");
  const bool negative = a.negative_ != b.negative_;
  if (a.IsZero()) return R::Make(negative, 0, 0);

  // Long division of the significands, one quotient bit at a time, until the
  // quotient holds 64 bits and one more (the rounding bit); the remainder
  // then tells whether anything lies below it.
  const std::uint64_t divisor = b.significand_;
  std::uint64_t remainder = a.significand_;
  std::uint64_t quotient = 0;
  int bits = 0;
  std::int32_t exponent = a.exponent_ - b.exponent_;
  if (remainder >= divisor) {
    quotient = 1;
    remainder -= divisor;
    bits = 1;
  } else {
    --exponent;
  }
  const auto nextBit = [&]() -> std::uint64_t {
    // remainder < divisor, so 2 × remainder − divisor < divisor fits in 64
    // bits even when 2 × remainder does not.
    const bool carry = (remainder & kTopBit) != 0;
    remainder <<= 1;
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      return 1;
    }
    return 0;
  };
  for (; bits < 64; ++bits) quotient = (quotient << 1) | nextBit();
  const std::uint64_t roundBit = nextBit();
  return R::Round(negative, exponent, {quotient, (roundBit << 63) | (remainder != 0 ? 1u : 0u)});
}

bool operator==(const ExtendedFloat& a, const ExtendedFloat& b) noexcept {
  return (a <=> b) == std::strong_ordering::equal;
}

std::strong_ordering operator<=>(const ExtendedFloat& a, const ExtendedFloat& b) noexcept {
  if (a.IsZero() && b.IsZero()) return std::strong_ordering::equal;
  const bool aBelowZero = a.negative_ && !a.IsZero();
  const bool bBelowZero = b.negative_ && !b.IsZero();
  if (aBelowZero != bBelowZero) return aBelowZero ? std::strong_ordering::less : std::strong_ordering::greater;
  const std::strong_ordering magnitude = CompareMagnitude(a, b);
  return aBelowZero ? 0 <=> magnitude : magnitude;
}

std::int64_t ExtendedFloat::TruncateToInt64() const noexcept {
  if (IsZero() || exponent_ < 0) return 0;
  if (exponent_ >= 63) return std::numeric_limits<std::int64_t>::min();  // 2^63 or more (or exactly −2^63)
  const std::uint64_t magnitude = significand_ >> (63 - exponent_);
  return negative_ ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace velmora
