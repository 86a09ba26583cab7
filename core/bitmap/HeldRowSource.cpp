#include "core/bitmap/HeldRowSource.h"

#include "core/support/Errors.h"

#include <utility>

namespace velmora {

HeldRowSource::HeldRowSource(WorkingBitmap picture, Orientation orientation, ReadGaps gaps)
    : picture_(std::move(picture)), orientation_(orientation), gaps_(gaps) {
  format_ = FormatOf(picture_);
  if (SwapsSides(orientation_) && !picture_.Empty()) {
    // The upright picture's layout: the sides and the resolution's x and y
    // exchanged, as TurnUpright exchanges them.
    format_.Layout.Width = picture_.Height();
    std::swap(format_.Layout.XPelsPerMeter, format_.Layout.YPelsPerMeter);
    format_.Height = picture_.Width();
  }
}

void HeldRowSource::ReadRows(WorkingBitmap& band, int count) {
  if (count < 1 || count > band.Height() || next_ + count > format_.Height || band.Width() != format_.Width())
    throw InternalError("HeldRowSource::ReadRows: rows asked for that the picture does not have");
  CopyUprightRows(picture_, orientation_, next_, count, band);
  next_ += count;
}

WorkingBitmap HeldRowSource::TakeWhole() {
  if (SwapsSides(orientation_) || next_ != 0) return {};
  // Mirrors and the half turn work in place: the picture read whole is never
  // held twice.
  TurnUpright(picture_, orientation_);
  next_ = format_.Height;
  return std::move(picture_);
}

}  // namespace velmora
