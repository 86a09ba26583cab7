#pragma once
// The five values of one framing run, with their defaults and ranges: the one
// place where they are written, for the window, the command line and the job.

#include <cstdint>

namespace velmora {

/// The corner whose two edges are lightened; the numbers are the ones stored
/// in the settings file.
enum class LitCorner : std::int32_t { UpperLeft = 1, UpperRight = 2, LowerLeft = 3, LowerRight = 4 };

/// The five parameters of one run, each member's initialiser its default.
/// Ranges are the caller's promise: thickness 1 to kMaxFrameThickness,
/// distinctness and smoothness 1 to kMaxFramePercent.
struct FrameSettings {
  std::int32_t FrameThickness = 8;
  std::int32_t FrameDistinctness = 50;
  std::int32_t FrameSmoothness = 50;
  LitCorner LightenCorner = LitCorner::UpperLeft;
  bool BlackBorder = true;
};

inline constexpr std::int32_t kMaxFrameThickness = 256;
inline constexpr std::int32_t kMaxFramePercent = 100;

}  // namespace velmora
