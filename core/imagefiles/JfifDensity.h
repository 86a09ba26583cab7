#pragma once
// A JPEG file's JFIF density and the working bitmap's resolution (pixels per
// metre) in terms of each other. Internal to core/imagefiles.
//
// The conversions are chosen so that a density read from a JPEG file and
// written to a JPEG file again comes out as it went in: a whole number of
// dots per inch d becomes the nearest whole number of pixels per metre,
// which is within 0.5 of d × 10000 / 254, and so within 0.0127 dots per
// inch of d when converted back; the nearest whole number of dots per inch
// is d again. Dots per centimetre are exactly 100 pixels per metre. The one
// thing not kept is the unit where both units name the very same density:
// 50 dots per centimetre are exactly 127 dots per inch, and are written so.

#include <cstdint>

namespace velmora::jpeg {

/// The density fields of a JFIF marker: the unit (0: the two numbers are an
/// aspect ratio only, 1: dots per inch, 2: dots per centimetre) and the
/// horizontal and vertical numbers, each 1 to 65535 in a sound file.
struct JfifDensity {
  std::uint8_t unit = 0;
  std::uint16_t x = 1;
  std::uint16_t y = 1;
  friend bool operator==(const JfifDensity&, const JfifDensity&) = default;
};

/// Pixels per metre of one JFIF density number; 0 (no resolution) for unit
/// 0, an unknown unit or a number of 0.
constexpr std::int32_t PelsPerMeterOf(int unit, unsigned value) noexcept {
  if (value == 0 || value > 65535) return 0;
  const std::int64_t v = value;
  if (unit == 1) return static_cast<std::int32_t>((v * 5000 + 63) / 127);  // × 10000 / 254, rounded; never a tie
  if (unit == 2) return static_cast<std::int32_t>(v * 100);
  return 0;
}

/// The JFIF density for a picture's resolution: dots per inch when both
/// numbers are whole numbers of dots per inch (PelsPerMeterOf gives them
/// back), else dots per centimetre when both are whole numbers of those, else
/// the nearest dots per inch. A picture without a resolution in both
/// directions, or one that no 16-bit number can state, gets unit 0 with 1 × 1,
/// what the encoder writes by default.
constexpr JfifDensity JfifDensityOf(std::int32_t xPelsPerMeter, std::int32_t yPelsPerMeter) noexcept {
  if (xPelsPerMeter <= 0 || yPelsPerMeter <= 0) return {};
  const auto inches = [](std::int32_t p) { return (std::int64_t{p} * 127 + 2500) / 5000; };
  const auto fits = [](std::int64_t v) { return v >= 1 && v <= 65535; };
  const std::int64_t xi = inches(xPelsPerMeter), yi = inches(yPelsPerMeter);
  const auto density = [](int unit, std::int64_t x, std::int64_t y) {
    return JfifDensity{static_cast<std::uint8_t>(unit), static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y)};
  };
  const bool inchesFit = fits(xi) && fits(yi);
  if (inchesFit && PelsPerMeterOf(1, static_cast<unsigned>(xi)) == xPelsPerMeter &&
      PelsPerMeterOf(1, static_cast<unsigned>(yi)) == yPelsPerMeter)
    return density(1, xi, yi);
  if (xPelsPerMeter % 100 == 0 && yPelsPerMeter % 100 == 0 && fits(xPelsPerMeter / 100) && fits(yPelsPerMeter / 100))
    return density(2, xPelsPerMeter / 100, yPelsPerMeter / 100);
  if (inchesFit) return density(1, xi, yi);
  return {};
}

}  // namespace velmora::jpeg
