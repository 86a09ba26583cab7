#pragma once
// The rows of a picture that had to be read whole: a file whose rows do not
// come top row first (an interlaced PNG), a file a library decodes whole
// (HEIF, WebP), or a photo that is to be turned upright. It is one more
// source of rows, so the framing job has one path for every file.

#include "core/bitmap/Orientation.h"
#include "core/bitmap/RowStream.h"

namespace velmora {

class HeldRowSource : public RowSource {
public:
  /// Hands out the rows of `picture` turned upright by `orientation` (see
  /// TurnUpright; the picture itself is never turned, so no second copy of it
  /// exists), reporting `gaps` as its reader found them.
  HeldRowSource(WorkingBitmap picture, Orientation orientation = Orientation::TopLeft, ReadGaps gaps = {});

  void ReadRows(WorkingBitmap& band, int count) override;
  /// The picture itself, turned upright where it is, when no row was read
  /// and the turn keeps its sides.
  WorkingBitmap TakeWhole() override;
  ReadGaps Gaps() const override { return gaps_; }

private:
  WorkingBitmap picture_;
  Orientation orientation_;
  ReadGaps gaps_;
  int next_ = 0;
};

}  // namespace velmora
