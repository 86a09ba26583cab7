#include "core/job/PreviewPictures.h"

#include "core/bitmap/BitmapCopies.h"
#include "core/imagefiles/PictureFiles.h"
#include "core/support/Errors.h"

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

std::size_t IndexOf(LitCorner corner) { return static_cast<std::size_t>(static_cast<int>(corner) - 1); }

// Where a square of `side` (clipped to the picture) lies at `corner` of a
// picture of `size`.
QRect CornerRect(QSize size, LitCorner corner, int side) {
  const int w = std::min(side, size.width());
  const int h = std::min(side, size.height());
  const bool right = corner == LitCorner::UpperRight || corner == LitCorner::LowerRight;
  const bool bottom = corner == LitCorner::LowerLeft || corner == LitCorner::LowerRight;
  return {right ? size.width() - w : 0, bottom ? size.height() - h : 0, w, h};
}

void KeepCorners(PreviewSource& source, const WorkingBitmap& full) {
  const QSize size(full.Width(), full.Height());
  for (LitCorner c : {LitCorner::UpperLeft, LitCorner::UpperRight, LitCorner::LowerLeft, LitCorner::LowerRight})
    source.Corners[IndexOf(c)] = RegionCopy(full, CornerRect(size, c, kPreviewCornerExtent));
}

// Save draws the frame in the file's own layout, where a pixel takes the
// nearest colour that layout holds (a palette's, a 16-bit picture's); the
// reduced picture is 24 bits, so the pixels the frame changed take the same
// colours here, or the two views would show different bands.
void TakeColoursOfLayout(WorkingBitmap& picture, const WorkingBitmap& before, const WorkingBitmap& layout) {
  const int bits = layout.BitsPerPixel();
  if (layout.Empty() || ((bits == 24 || bits == 32) && !layout.Masks())) return;
  WorkingBitmap pixel = layout;
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const PixelColor framed = picture.GetPixel(x, y);
      if (framed == before.GetPixel(x, y)) continue;
      pixel.SetPixel(0, 0, framed);
      picture.SetPixel(x, y, pixel.GetPixel(0, 0));
    }
  }
}

}  // namespace

PreviewSource LoadPreviewSource(const QString& path, QSize limit) {
  PictureForView view = LoadPictureForView(path, limit);
  PreviewSource source;
  source.FileSize = view.FileSize;
  source.Base = ShrunkCopy(view.Picture, FittedSize(view.FileSize, limit));
  source.Layout = RegionCopy(view.Picture, QRect(0, 0, 1, 1));
  if (view.FullSize) KeepCorners(source, view.Picture);
  return source;
}

void LoadPreviewCorners(PreviewSource& source, const QString& path) {
  const WorkingBitmap full = LoadPicture(path);
  if (QSize(full.Width(), full.Height()) != source.FileSize)
    throw ImageFormatError(path, QStringLiteral("changed while it was being read"));
  KeepCorners(source, full);
}

FrameSettings PreviewFrameSettings(const FrameSettings& settings, double scale, QSize shown) {
  FrameSettings s = settings;
  const int border = settings.BlackBorder ? 1 : 0;
  const auto scaled = static_cast<std::int32_t>(std::lround(settings.FrameThickness * scale));
  const std::int32_t most = std::min(shown.width(), shown.height()) / 2 - border;
  s.FrameThickness = std::max(1, std::min(scaled, most));
  return s;
}

WorkingBitmap RenderPreviewPicture(const PreviewSource& source, const FrameSettings& settings, QSize box) {
  WorkingBitmap picture = ShrunkCopy(source.Base, FittedSize(source.FileSize, box));
  const QSize shown(picture.Width(), picture.Height());
  const FrameSettings frame = PreviewFrameSettings(settings, FitScale(source.FileSize, shown), shown);
  // A picture shown a few pixels high cannot hold even the thinnest frame;
  // there is nothing to see of it then.
  if (FrameFits(shown.width(), shown.height(), frame)) {
    const WorkingBitmap before = picture;
    RenderFrame(picture, frame, {});
    TakeColoursOfLayout(picture, before, source.Layout);
  }
  return picture;
}

WorkingBitmap RenderPreviewCorner(const PreviewSource& source, const FrameSettings& settings) {
  const LitCorner corner = settings.LightenCorner;
  WorkingBitmap region = source.Corners[IndexOf(corner)];
  if (region.Empty()) throw InternalError("RenderPreviewCorner: the corners have not been read");
  RenderFrame(region, settings, {});
  return RegionCopy(region, CornerRect(QSize(region.Width(), region.Height()), corner, kPreviewCornerSide));
}

}  // namespace velmora
