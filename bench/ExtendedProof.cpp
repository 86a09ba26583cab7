// The long proof that ExtendedFloat is the x87 unit, and that the shade
// tables equal the 80-bit sequence computed on the unit. Too long for the
// test suite (which runs a fixed sample of both); run it after touching the
// arithmetic:
//
//   cmake --preset bench && cmake --build --preset bench --target extended-proof
//   build/bench/bench/extended-proof [--operands N] [--skip-tables]
//
// Three parts, each counted and reported:
//   operands  N random operand pairs (default 100 million; see
//             test::OperandSource): +, −, ×, ÷, ==, <, truncation and integer
//             conversion, every result's bits compared with the unit's;
//   factors   ShadeFactor of every ring i of every T from 1 to 257 for every
//             D and S from 1 to 100 (331 million factors);
//   tables    every entry of every ring's two software tables (what the
//             renderer paints with where there is no x87 unit) for every T
//             from 1 to 257 and D and S on a grid of 16 values with the
//             extremes and the precision cases (4.3 billion entries).
// Ends with status 1 and the first difference found, 0 when all agree.

#include "core/framing/FrameRenderer.h"
#include "support/X87Hardware.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace velmora {
namespace {

using X = ExtendedFloat;

[[noreturn]] void Differs(const char* what, const X& ours, const X& unit) {
  std::fprintf(stderr, "extended-proof: %s differs: ours 0x%04X %016llX, the unit 0x%04X %016llX\n", what,
               ours.X87SignExponent(), static_cast<unsigned long long>(ours.X87Significand()), unit.X87SignExponent(),
               static_cast<unsigned long long>(unit.X87Significand()));
  std::exit(1);
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::uint64_t ProveOperands(std::uint64_t count) {
  test::OperandSource source(0x80B17);
  std::uint64_t checked = 0;
  for (std::uint64_t k = 0; k < count; ++k) {
    const X a = source.Next(), b = source.Next();
    const volatile long double ha = test::ToHardware(a), hb = test::ToHardware(b);
    const X sum = test::FromHardware(ha + hb), difference = test::FromHardware(ha - hb), product = test::FromHardware(ha * hb);
    if (!test::SameBits(a + b, sum)) Differs("a sum", a + b, sum);
    if (!test::SameBits(a - b, difference)) Differs("a difference", a - b, difference);
    if (!test::SameBits(a * b, product)) Differs("a product", a * b, product);
    checked += 3;
    if (!b.IsZero()) {
      const X quotient = test::FromHardware(ha / hb);
      if (!test::SameBits(a / b, quotient)) Differs("a quotient", a / b, quotient);
      ++checked;
    }
    if ((a == b) != (ha == hb) || (a < b) != (ha < hb)) Differs("a comparison", a, b);
    const X t = source.NextInInteger();
    const volatile long double ht = test::ToHardware(t);
    if (t.TruncateToInt64() != static_cast<std::int64_t>(ht)) Differs("a truncation", t, t);
    const std::int64_t n = source.NextInt();
    const X fromInt = test::FromHardware(static_cast<long double>(n));
    if (!test::SameBits(X::FromInt(n), fromInt)) Differs("an integer conversion", X::FromInt(n), fromInt);
    checked += 4;
  }
  return checked;
}

long double FactorOnTheUnit(int i, int T, int D, int S) {
  volatile long double q = static_cast<long double>(i) / static_cast<long double>(T);
  volatile long double s = static_cast<long double>(S) / 100.0L;
  volatile long double a = q * s;
  volatile long double d = static_cast<long double>(D) / 100.0L;
  return d - a;
}

std::uint64_t ProveFactors() {
  std::uint64_t checked = 0;
  for (int T = 1; T <= 257; ++T)
    for (int D = 1; D <= 100; ++D)
      for (int S = 1; S <= 100; ++S)
        for (int i = 0; i < T; ++i) {
          const X ours = ShadeFactor(i, T, D, S);
          const X unit = test::FromHardware(FactorOnTheUnit(i, T, D, S));
          if (!test::SameBits(ours, unit)) Differs("a shade factor", ours, unit);
          ++checked;
        }
  return checked;
}

std::uint64_t ProveTables() {
  const int grid[] = {1, 2, 4, 9, 13, 25, 37, 50, 51, 71, 93, 97, 98, 99, 100, 3};
  std::uint64_t checked = 0;
  for (int T = 1; T <= 257; ++T)
    for (int D : grid)
      for (int S : grid)
        for (int i = 0; i < T; ++i) {
          const long double f = FactorOnTheUnit(i, T, D, S);
          const auto lighten = SoftwareShadeTableFor(i, T, D, S, ShadeDirection::Lighten);
          const auto darken = SoftwareShadeTableFor(i, T, D, S, ShadeDirection::Darken);
          for (int c = 0; c < 256; ++c) {
            volatile long double m = f * static_cast<long double>(255 - c);
            volatile long double up = m + static_cast<long double>(c);
            volatile long double down = static_cast<long double>(c) - m;
            const long long nu = static_cast<long long>(up), nd = static_cast<long long>(down);
            const int lightened = nu < 0 ? 0 : (nu > 255 ? 255 : static_cast<int>(nu));
            const int darkened = nd < 0 ? 0 : (nd > 255 ? 255 : static_cast<int>(nd));
            if (lighten[static_cast<std::size_t>(c)] != lightened || darken[static_cast<std::size_t>(c)] != darkened) {
              std::fprintf(stderr, "extended-proof: table entry differs: c %d, ring %d of %d, D %d, S %d\n", c, i, T, D, S);
              std::exit(1);
            }
            checked += 2;
          }
        }
  return checked;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  std::uint64_t operands = 100'000'000;
  bool tables = true;
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--operands") == 0 && k + 1 < argc) {
      operands = std::strtoull(argv[++k], nullptr, 10);
    } else if (std::strcmp(argv[k], "--skip-tables") == 0) {
      tables = false;
    } else {
      std::fprintf(stderr, "usage: extended-proof [--operands N] [--skip-tables]\n");
      return 2;
    }
  }
  auto start = std::chrono::steady_clock::now();
  const std::uint64_t results = velmora::ProveOperands(operands);
  std::printf("operands: %llu pairs, %llu results equal to the unit's (%.1f s)\n", static_cast<unsigned long long>(operands),
              static_cast<unsigned long long>(results), velmora::Seconds(start));
  std::fflush(stdout);
  start = std::chrono::steady_clock::now();
  const std::uint64_t factors = velmora::ProveFactors();
  std::printf("factors: %llu shade factors equal to the unit's (%.1f s)\n", static_cast<unsigned long long>(factors),
              velmora::Seconds(start));
  std::fflush(stdout);
  if (tables) {
    start = std::chrono::steady_clock::now();
    const std::uint64_t entries = velmora::ProveTables();
    std::printf("tables: %llu entries equal to the unit's sequence (%.1f s)\n", static_cast<unsigned long long>(entries),
                velmora::Seconds(start));
  }
  return 0;
}
