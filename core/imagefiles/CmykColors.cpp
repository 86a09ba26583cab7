/*
 * Turns rows of four-sample ink pixels into 8-bit blue, green, red. The constructor settles the
 * route once: a LittleCMS transform if every step of building it succeeds, else the arithmetic of
 * PlainInks. Convert then only looks at whether lcms_ is set.
 */
#include "core/imagefiles/CmykColors.h"

#include "core/imagefiles/PhotoMetadata.h"

#include <lcms2.h>

namespace velmora {
namespace {

// Messages are dropped because the constructor learns of a failure from the null handle it gets
// back.
void QuietLcms(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

// The context, the profiles and the transform, made once per picture.
struct CmykToRgb::Lcms {
  cmsContext context = nullptr;
  cmsHPROFILE inks = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  // Runs on half-built sets too, hence the null tests; the context goes last because the others
  // were made in it.
  ~Lcms() {
    if (transform) cmsDeleteTransform(transform);
    if (srgb) cmsCloseProfile(srgb);
    if (inks) cmsCloseProfile(inks);
    if (context) cmsDeleteContext(context);
  }
};

CmykToRgb::CmykToRgb(const QByteArray& profile, bool adobeInverted) : inverted_(adobeInverted) {
  if (KindOfProfile(profile) != ProfileKind::Cmyk) return;
  auto lcms = std::make_unique<Lcms>();
  lcms->context = cmsCreateContext(nullptr, nullptr);
  if (!lcms->context) return;
  cmsSetLogErrorHandlerTHR(lcms->context, QuietLcms);
  lcms->inks = cmsOpenProfileFromMemTHR(lcms->context, profile.constData(),
                                        static_cast<cmsUInt32Number>(profile.size()));
  lcms->srgb = cmsCreate_sRGBProfileTHR(lcms->context);
  if (!lcms->inks || !lcms->srgb) return;
  // LittleCMS's "reversed" CMYK is Adobe's inverted storage.
  lcms->transform = cmsCreateTransformTHR(lcms->context, lcms->inks, adobeInverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                          lcms->srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  // Handed over only when complete: every earlier return frees the partial set and leaves lcms_
  // null.
  if (lcms->transform) lcms_ = std::move(lcms);
}

CmykToRgb::~CmykToRgb() = default;

bool CmykToRgb::UsesProfile() const noexcept { return lcms_ != nullptr; }

void CmykToRgb::PlainInks(unsigned c, unsigned m, unsigned y, unsigned k, std::uint8_t& r, std::uint8_t& g,
                          std::uint8_t& b) noexcept {
  const unsigned white = 255 - k;
  // Adding 127 rounds to nearest: c = 100, k = 55 gives 155 × 200 = 31000, and 31127 / 255 = 122
  // (exactly 121.57).
  r = static_cast<std::uint8_t>(((255 - c) * white + 127) / 255);
  g = static_cast<std::uint8_t>(((255 - m) * white + 127) / 255);
  b = static_cast<std::uint8_t>(((255 - y) * white + 127) / 255);
}

void CmykToRgb::Convert(const std::uint8_t* cmyk, std::uint8_t* bgr, std::size_t pixels) const {
  if (lcms_) {
    cmsDoTransform(lcms_->transform, cmyk, bgr, static_cast<cmsUInt32Number>(pixels));
    return;
  }
  // For a byte, XOR with 255 equals 255 − v, so a stored 200 becomes ink 55.
  const unsigned flip = inverted_ ? 255 : 0;
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, bgr += 3)
    PlainInks(cmyk[0] ^ flip, cmyk[1] ^ flip, cmyk[2] ^ flip, cmyk[3] ^ flip, bgr[2], bgr[1], bgr[0]);
}

}  // namespace velmora
