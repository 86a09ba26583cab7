#pragma once
// The colours of a four-component (CMYK or YCCK) JPEG file as red, green and
// blue. libjpeg turns YCCK into CMYK itself; what the four samples mean is
// then this file's business.
//
// With an ICC profile for the inks, LittleCMS converts through it to sRGB
// with the perceptual intent (the profile's own rendering for pictures, and
// what LittleCMS's jpgicc does by default). Without one, the plain
// conversion: each of red, green and blue is the light that its ink and the
// black ink let through, (255 − C)(255 − K) / 255 for red with M and Y for
// green and blue. It is the form that libjpeg-turbo's TurboJPEG interface,
// ImageMagick and Qt use; unlike 255 − min(255, C + K) it never clips, so
// dark tones keep their differences.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmora {

class CmykToRgb {
public:
  /// `profile`: the file's ICC profile, used when LittleCMS reads it as a
  /// CMYK profile it can convert from, else the plain conversion is used.
  /// `adobeInverted`: the samples are stored as 255 − ink, as the files that
  /// carry Adobe's APP14 marker store them (Photoshop's convention).
  CmykToRgb(const QByteArray& profile, bool adobeInverted);
  ~CmykToRgb();
  CmykToRgb(const CmykToRgb&) = delete;
  CmykToRgb& operator=(const CmykToRgb&) = delete;

  /// Whether the profile converts the colours.
  bool UsesProfile() const noexcept;

  /// Converts `pixels` pixels of C, M, Y, K samples at `cmyk` into blue,
  /// green, red bytes at `bgr`. The two may not overlap.
  void Convert(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t pixels) const;

  /// The plain conversion of one pixel's inks (0 no ink, 255 full ink) to
  /// red, green, blue as PixelColor-ordered bytes r, g, b.
  static void PlainInks(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t& r, std::uint8_t& g,
                        std::uint8_t& b) noexcept;

private:
  struct Lcms;
  std::unique_ptr<Lcms> lcms_;
  bool inverted_;
};

}  // namespace velmora
