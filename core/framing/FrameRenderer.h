#pragma once
// The bevel renderer: shades the outer band of a WorkingBitmap in place.
//
// The shade of a channel is computed in the x87 80-bit extended format in one
// fixed order (see ShadeChannel): in software (ExtendedFloat), or by the x87
// unit itself where there is one, so every result is bit-identical to that
// sequence on every processor, whatever fast path paints the picture.

#include "core/bitmap/WorkingBitmap.h"
#include "core/framing/FrameSettings.h"
#include "core/support/ExtendedFloat.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace velmora {

/// Called with 0, 25, 50, 75 and 100 as RenderFrame's rows pass: before the
/// first and after each quarter of them. May throw; the run then ends at
/// once and the exception reaches RenderFrame's caller.
using ProgressCallback = std::function<void(std::int32_t percent)>;

enum class ShadeDirection { Lighten, Darken };

/// T: the thickness, plus one ring for the black line when it is drawn.
std::int32_t RingCount(const FrameSettings& settings);

/// f(i) = D/100 − (i/T)·(S/100), evaluated as q = i÷T, s = S÷100, a = q×s,
/// d = D÷100, f = d − a, each step rounded to the 80-bit format.
ExtendedFloat ShadeFactor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S);

/// The new value (0-255) of channel c in ring i: m = f×(255−c), then m+c
/// (lighten) or c−m (darken), truncated toward zero and clamped to 0..255.
std::int32_t ShadeChannel(std::int32_t c, std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                          ShadeDirection direction);

/// ShadeChannel with the factor of its ring already computed (steps 6 to 9).
std::int32_t ShadeChannelWithFactor(std::int32_t c, const ExtendedFloat& f, ShadeDirection direction);

/// ShadeChannel for every c of one ring and direction: entry c is the new
/// value of a channel at c. The renderer paints with these tables. Computed
/// by the x87 unit where the processor has one that rounds to 64 bits (x86),
/// by ExtendedFloat elsewhere; the bits are the same.
std::array<std::uint8_t, 256> ShadeTableFor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                            ShadeDirection direction);

/// ShadeTableFor computed by ExtendedFloat on every processor (what
/// ShadeTableFor is where there is no x87 unit), so that x86 can compare the two.
std::array<std::uint8_t, 256> SoftwareShadeTableFor(std::int32_t i, std::int32_t T, std::int32_t D, std::int32_t S,
                                                    ShadeDirection direction);

/// Frames a picture held whole in place: the row framer run over its rows,
/// band by band, so a held picture gets exactly the bytes a picture framed
/// as it streams gets. Every pixel ends as the four edge passes (top, left,
/// bottom, right, each ring outermost first) and then the black line leave
/// it. Progress 0 before the first row and 25, 50, 75, 100 after each
/// quarter of the rows; a callback that throws leaves the rows after that
/// quarter as they were. Throws InternalError unless Width() ≥ 2T and
/// Height() ≥ 2T. `progress` may be empty.
void RenderFrame(WorkingBitmap& bitmap, const FrameSettings& settings, const ProgressCallback& progress);

/// The frame put into a picture band by band as its rows go by: every pixel
/// comes out exactly as the four edge passes over the whole picture (top,
/// left, bottom, right) and then the black line would leave it, since a
/// pixel's framed value depends only on its own value, its place and the
/// settings, and each pixel meets the passes in that order, the black line
/// last. So the bytes do not depend on the bands.
class RowFramer {
public:
  /// For a picture of `height` rows in `layout`. Precondition as for
  /// RenderFrame: width and height at least twice the ring count.
  RowFramer(const PixelLayout& layout, int height, const FrameSettings& settings);
  ~RowFramer();
  RowFramer(const RowFramer&) = delete;
  RowFramer& operator=(const RowFramer&) = delete;

  /// Frames picture rows firstRow … firstRow+count−1, held in rows 0 …
  /// count−1 of `band` (a band in the picture's layout; see MakeBand).
  void FrameRows(WorkingBitmap& band, int firstRow, int count);

  /// Frames picture rows firstRow … firstRow+count−1 of `picture`, the
  /// picture held whole, in place.
  void FrameHeldRows(WorkingBitmap& picture, int firstRow, int count);

private:
  // Frames picture rows firstRow … firstRow+count−1, held in `rows` from
  // its row y − rowsFirst.
  void Frame(WorkingBitmap& rows, int rowsFirst, int firstRow, int count);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
