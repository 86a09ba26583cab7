// ExtendedFloat is the x87 unit in software. On x86 it is checked against
// the unit itself (a fixed sample of operands here; bench/ExtendedProof.cpp runs
// hundreds of millions); on every processor against bit patterns that the
// unit produced, written out below, so an aarch64 build proves the same.

#include "core/support/ExtendedFloat.h"
#include "core/support/Errors.h"
#include "support/X87Hardware.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace velmora {
namespace {

using X = ExtendedFloat;

// Takes the 80-bit layout in two parts: the sign in bit 15 above an exponent biased by 0x3FFF,
// then a significand whose leading 1 is written out in bit 63. So 1 is 0x3FFF with
// 0x8000000000000000, and 3/4, which is 1.5 × 2^−1, is 0x3FFE with 0xC000000000000000.
X Bits(std::uint16_t signExponent, std::uint64_t significand) { return X::FromX87Bits(signExponent, significand); }

::testing::AssertionResult HasBits(const X& x, std::uint16_t signExponent, std::uint64_t significand) {
  // Compares the stored bits, not the numbers, because == treats +0 and −0 as equal and would hide
  // a wrong sign of zero.
  if (x.X87SignExponent() == signExponent && x.X87Significand() == significand) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hex << "got 0x" << x.X87SignExponent() << " 0x" << x.X87Significand()
                                       << ", expected 0x" << signExponent << " 0x" << significand;
}

// The two sequences whose last bit decides the shade (a 64-bit double gets
// the first right and the second wrong; exact arithmetic the reverse), step
// by step as the x87 unit computed them.
TEST(ExtendedFloat, TheShadingSequenceHasTheUnitsBits) {
  const X hundred = X::FromInt(100);
  struct Step {
    const char* name;
    X value;
    std::uint16_t signExponent;
    std::uint64_t significand;
  };
  {  // c = 125, i = 3, T = 4, D = 93, S = 4, darken: 7
    // Exact arithmetic gives 0.93 − 0.03 = 0.9, then 117, then 125 − 117 = 8. Here f ends one unit
    // above the nearest value to 0.9, m becomes 117 + 2^−57 and v becomes 8 − 2^−57, which
    // truncates to 7. Each step rounds on its own, so regrouping the operations could change the
    // shade.
    const X q = X::FromInt(3) / X::FromInt(4), s = X::FromInt(4) / hundred, a = q * s, d = X::FromInt(93) / hundred;
    const X f = d - a, m = f * X::FromInt(255 - 125), v = X::FromInt(125) - m;
    const Step steps[] = {{"3/4", q, 0x3FFE, 0xC000000000000000u},     {"4/100", s, 0x3FFA, 0xA3D70A3D70A3D70Au},
                          {"q*s", a, 0x3FF9, 0xF5C28F5C28F5C28Fu},     {"93/100", d, 0x3FFE, 0xEE147AE147AE147Bu},
                          {"f", f, 0x3FFE, 0xE666666666666667u},       {"m", m, 0x4005, 0xEA00000000000001u},
                          {"v", v, 0x4001, 0xFFFFFFFFFFFFFFF0u}};
    for (const auto& k : steps) EXPECT_TRUE(HasBits(k.value, k.signExponent, k.significand)) << k.name;
    EXPECT_EQ(v.TruncateToInt64(), 7);
  }
  {  // c = 5, i = 2, T = 3, D = 98, S = 9, lighten: 235
    // The exact result is 0.98 − 0.06 = 0.92, then 230, then 235. The rounding errors cancel in m,
    // which is exactly 230; one unit less there would leave v just under 235 and truncate to 234.
    const X q = X::FromInt(2) / X::FromInt(3), s = X::FromInt(9) / hundred, a = q * s, d = X::FromInt(98) / hundred;
    const X f = d - a, m = f * X::FromInt(255 - 5), v = m + X::FromInt(5);
    const Step steps[] = {{"2/3", q, 0x3FFE, 0xAAAAAAAAAAAAAAABu},     {"9/100", s, 0x3FFB, 0xB851EB851EB851ECu},
                          {"q*s", a, 0x3FFA, 0xF5C28F5C28F5C290u},     {"98/100", d, 0x3FFE, 0xFAE147AE147AE148u},
                          {"f", f, 0x3FFE, 0xEB851EB851EB851Fu},       {"m", m, 0x4006, 0xE600000000000000u},
                          {"v", v, 0x4006, 0xEB00000000000000u}};
    for (const auto& k : steps) EXPECT_TRUE(HasBits(k.value, k.signExponent, k.significand)) << k.name;
    EXPECT_EQ(v.TruncateToInt64(), 235);
  }
}

TEST(ExtendedFloat, RoundsToNearestWithTiesToEven) {
  // From 2^63 up to 2^64 neighbouring values are 1 apart, so adding this half to a whole number
  // there lands exactly on a tie.
  const X half = X::FromInt(1) / X::FromInt(2);
  // FromInt cannot supply this value, since it takes a std::int64_t, which ends at 2^63 − 1.
  const X top = Bits(0x3FFF + 63, ~std::uint64_t{0});  // 2^64 − 1, the last integer with 64 bits
  struct Case {
    const char* name;
    X value;
    std::uint16_t signExponent;
    std::uint64_t significand;
  };
  // For the first tie, 2^64 − 1/2 lies between an odd significand of all ones and 2^64; rounding
  // to even carries out of the top bit, so the exponent grows by one. In the even row 2^63 + 4.5
  // falls back to 2^63 + 4, but an extra 2^−60 puts it above the tie and it becomes 2^63 + 5. The
  // rows with 2^−200 need the lost low bits to be taken into account without changing the result.
  const Case cases[] = {
      {"1/3 rounds up", X::FromInt(1) / X::FromInt(3), 0x3FFD, 0xAAAAAAAAAAAAAAABu},
      {"-2/3 rounds away from zero", X::FromInt(-2) / X::FromInt(3), 0xBFFE, 0xAAAAAAAAAAAAAAABu},
      {"(1/3)*3 rounds to exactly 1", (X::FromInt(1) / X::FromInt(3)) * X::FromInt(3), 0x3FFF, 0x8000000000000000u},
      {"tie at an odd significand goes up, carrying out", top + half, 0x3FFF + 64, 0x8000000000000000u},
      {"tie at an even significand stays", X::FromInt((std::int64_t{1} << 62) + 2) * X::FromInt(2) + half, 0x3FFF + 63,
       0x8000000000000004u},
      {"tie at an odd significand goes up", Bits(0x3FFF + 63, 0x8000000000000005u) + half, 0x3FFF + 63, 0x8000000000000006u},
      {"just above a tie goes up", X::FromInt((std::int64_t{1} << 62) + 2) * X::FromInt(2) + (half + Bits(0x3FFF - 60, 1ull << 63)),
       0x3FFF + 63, 0x8000000000000005u},
      {"a far smaller addend only decides a tie", top - Bits(0x3FFF - 200, 1ull << 63), 0x3FFF + 63, 0xFFFFFFFFFFFFFFFFu},
      {"2^64 minus a far smaller number rounds back to 2^64", (top + X::FromInt(1)) - Bits(0x3FFF - 200, 1ull << 63), 0x3FFF + 64,
       0x8000000000000000u},
      {"exact cancellation leaves +0", X::FromInt(-7) + X::FromInt(7), 0x0000, 0},
      {"-0 + -0 is -0", -X() + -X(), 0x8000, 0},
      {"zero times a negative number is -0", X() * X::FromInt(-3), 0x8000, 0},
  };
  for (const auto& k : cases) EXPECT_TRUE(HasBits(k.value, k.signExponent, k.significand)) << k.name;
}

TEST(ExtendedFloat, IntegersConvertAndTruncateExactly) {
  // 2^53 + 1 is the first whole number that a 64-bit double cannot hold. The 64-bit significand
  // holds the magnitude of every std::int64_t, −2^63 included, so the round trip must be exact.
  const std::int64_t integers[] = {0, 1, -1, 100, 255, -255, (std::int64_t{1} << 53) + 1,
                                   std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  for (std::int64_t n : integers) EXPECT_EQ(X::FromInt(n).TruncateToInt64(), n) << n;

  const X half = X::FromInt(1) / X::FromInt(2);
  struct Case {
    const char* name;
    X value;
    std::int64_t expected;
  };
  // Truncation goes towards zero, so −1.5 gives −1 and not −2. Values out of range do not throw
  // but give the smallest std::int64_t, which is also the correct answer for −2^63, so a caller
  // cannot tell the two apart by the result.
  const Case cases[] = {
      {"227.5", X::FromInt(455) * half, 227},
      {"-0.5", -half, 0},
      {"-1.5", X::FromInt(-3) * half, -1},
      {"a third", X::FromInt(1) / X::FromInt(3), 0},
      {"2^62 + 0.5", X::FromInt(std::int64_t{1} << 62) + half, std::int64_t{1} << 62},
      {"2^63 is beyond: integer indefinite", X::FromInt(std::int64_t{1} << 62) * X::FromInt(2), std::numeric_limits<std::int64_t>::min()},
      {"-2^70 is beyond: integer indefinite", X::FromInt(-(std::int64_t{1} << 35)) * X::FromInt(std::int64_t{1} << 35),
       std::numeric_limits<std::int64_t>::min()},
  };
  for (const auto& k : cases) EXPECT_EQ(k.value.TruncateToInt64(), k.expected) << k.name;
}

TEST(ExtendedFloat, ComparesNumerically) {
  const X third = X::FromInt(1) / X::FromInt(3);
  EXPECT_EQ(X(), -X());  // +0 equals −0
  EXPECT_LT(-third, X());
  EXPECT_LT(X(), third);
  EXPECT_LT(third, X::FromInt(1));
  EXPECT_LT(X::FromInt(-2), X::FromInt(-1));
  // Among negative numbers the larger magnitude is the smaller value, so comparing exponents
  // without regard to the sign would get this backwards.
  EXPECT_GT(X::FromInt(-1) / X::FromInt(4), X::FromInt(-1) / X::FromInt(2));
  EXPECT_EQ(X::FromInt(3) / X::FromInt(4), Bits(0x3FFE, 0xC000000000000000u));
  // The rounded third ends in AB; this neighbour is one unit lower and must already count as
  // different.
  EXPECT_NE(third, Bits(0x3FFD, 0xAAAAAAAAAAAAAAAAu));
}

TEST(ExtendedFloat, RefusesWhatTheFormatCannotHold) {
  // These are the smallest significands at the highest and lowest exponents of normal numbers.
  // Doubling the first or halving the second leaves the range, and the class throws where the
  // format would go on to infinity or a denormal.
  const X huge = Bits(0x7FFE, 1ull << 63);  // 2^16383
  const X tiny = Bits(0x0001, 1ull << 63);  // 2^−16382
  EXPECT_THROW(X::FromInt(1) / X(), InternalError);
  EXPECT_THROW(huge * X::FromInt(2), InternalError);
  EXPECT_THROW(huge + huge, InternalError);
  EXPECT_THROW(tiny / X::FromInt(2), InternalError);
  EXPECT_THROW(Bits(0x7FFF, 1ull << 63), InternalError);  // infinity
  EXPECT_THROW(Bits(0x0000, 1), InternalError);           // denormal
  // With a nonzero exponent, bit 63 of the significand must be set.
  EXPECT_THROW(Bits(0x3FFF, 1), InternalError);           // unnormal
  // The ends of the range are themselves usable, so the refusals above must not start one step
  // early.
  EXPECT_TRUE(HasBits(huge * X::FromInt(1), 0x7FFE, 1ull << 63));
  EXPECT_TRUE(HasBits(tiny + tiny, 0x0002, 1ull << 63));
}

// A fixed sample of the long proof run: every operation on operands of every
// kind, the bits compared with the x87 unit's.
TEST(ExtendedFloat, EqualsTheX87Unit) {
#if defined(__x86_64__) || defined(__i386__)
  test::OperandSource source(27);
  constexpr int kSamples = 100000;
  for (int k = 0; k < kSamples; ++k) {
    const X a = source.Next(), b = source.Next();
    // volatile makes the operands be read at run time, so that the processor does the arithmetic
    // instead of the compiler working out the results in advance.
    const volatile long double ha = test::ToHardware(a), hb = test::ToHardware(b);
    // Checks the conversion both ways first; otherwise a fault in it would look like a fault in
    // the arithmetic below.
    ASSERT_TRUE(test::SameBits(test::FromHardware(ha), a));
    ASSERT_TRUE(test::SameBits(a + b, test::FromHardware(ha + hb))) << k;
    ASSERT_TRUE(test::SameBits(a - b, test::FromHardware(ha - hb))) << k;
    ASSERT_TRUE(test::SameBits(a * b, test::FromHardware(ha * hb))) << k;
    // ExtendedFloat throws on division by zero, so there is no result to compare.
    if (!b.IsZero()) {
      ASSERT_TRUE(test::SameBits(a / b, test::FromHardware(ha / hb))) << k;
    }
    ASSERT_EQ(a == b, ha == hb);
    ASSERT_EQ(a < b, ha < hb);

    // C++ leaves the cast of a floating value outside the integer's range undefined, so truncation
    // gets an operand of its own instead of a or b.
    const X t = source.NextInInteger();
    const volatile long double ht = test::ToHardware(t);
    ASSERT_EQ(t.TruncateToInt64(), static_cast<std::int64_t>(ht)) << k;
    const std::int64_t n = source.NextInt();
    ASSERT_TRUE(test::SameBits(X::FromInt(n), test::FromHardware(static_cast<long double>(n)))) << n;
  }
#else
  GTEST_SKIP() << "no x87 unit on this processor; the bit patterns above stand for it";
#endif
}

}  // namespace
}  // namespace velmora
