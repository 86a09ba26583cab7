#pragma once
// The frame drawn the plain way, as the independent reference the product's
// row framer is checked against byte for byte: four edge passes over the
// whole picture (top, left, bottom, right), each ring outermost first, every
// pixel through GetPixel and SetPixel with its channels shaded one by one,
// progress 0, 25, 50, 75 and 100 between the passes, then the black line.
// Slow and obvious on purpose: it shares nothing with the framer but the
// shading of one channel.

#include "core/bitmap/WorkingBitmap.h"
#include "core/framing/FrameRenderer.h"
#include "core/support/Errors.h"

#include <cstdint>
#include <vector>

namespace velmora::test {

inline void RenderFramePassByPass(WorkingBitmap& b, const FrameSettings& s, const ProgressCallback& progress = {}) {
  const std::int32_t T = RingCount(s);
  const int W = b.Width(), H = b.Height();
  if (W < 2 * T || H < 2 * T) throw InternalError("RenderFramePassByPass: picture smaller than its frame");
  const LitCorner c = s.LightenCorner;
  const bool lit[4] = {c == LitCorner::UpperLeft || c == LitCorner::UpperRight,
                       c == LitCorner::UpperLeft || c == LitCorner::LowerLeft,
                       c == LitCorner::LowerLeft || c == LitCorner::LowerRight,
                       c == LitCorner::UpperRight || c == LitCorner::LowerRight};
  // The factor of a ring is the same rounded sequence for every channel.
  std::vector<ExtendedFloat> factor;
  for (std::int32_t i = 0; i < T; ++i) factor.push_back(ShadeFactor(i, T, s.FrameDistinctness, s.FrameSmoothness));
  const auto shade = [&](int x, int y, int i, bool lighten) {
    const PixelColor p = b.GetPixel(x, y);
    const auto d = lighten ? ShadeDirection::Lighten : ShadeDirection::Darken;
    const ExtendedFloat& f = factor[static_cast<std::size_t>(i)];
    b.SetPixel(x, y,
               MakeColor(ShadeChannelWithFactor(static_cast<std::int32_t>(p & 0xFF), f, d),
                         ShadeChannelWithFactor(static_cast<std::int32_t>((p >> 8) & 0xFF), f, d),
                         ShadeChannelWithFactor(static_cast<std::int32_t>((p >> 16) & 0xFF), f, d)));
  };
  const auto report = [&](std::int32_t percent) {
    if (progress) progress(percent);
  };
  report(0);
  for (int i = 0; i < T; ++i)
    for (int x = i; x <= W - 1 - i; ++x) shade(x, i, i, lit[0]);
  report(25);
  for (int i = 0; i < T; ++i)
    for (int y = i; y <= H - 1 - i; ++y) shade(i, y, i, lit[1]);
  report(50);
  for (int i = 0; i < T; ++i)
    for (int x = i; x <= W - 1 - i; ++x) shade(x, H - 1 - i, i, lit[2]);
  report(75);
  for (int i = 0; i < T; ++i)
    for (int y = i; y <= H - 1 - i; ++y) shade(W - 1 - i, y, i, lit[3]);
  report(100);
  if (s.BlackBorder) {
    for (int x = 0; x < W; ++x) {
      b.SetPixel(x, 0, 0);
      b.SetPixel(x, H - 1, 0);
    }
    for (int y = 0; y < H; ++y) {
      b.SetPixel(0, y, 0);
      b.SetPixel(W - 1, y, 0);
    }
  }
}

}  // namespace velmora::test
