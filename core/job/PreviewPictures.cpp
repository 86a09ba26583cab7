#include "core/job/PreviewPictures.h"

#include "core/bitmap/BitmapCopies.h"
#include "core/imagefiles/PictureFiles.h"
#include "core/support/Errors.h"

#include <algorithm>
#include <cmath>
#include <optional>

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

// Bytes of a band of rows on its way: enough rows that the stop is looked at
// often without the passing costing more than the rows.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;

// Each row of `rows` handed once to `take` (band, count), band by band, then
// Finish; `stop` is looked at before every band.
template <class Take>
void PassRows(RowSource& rows, const std::stop_token& stop, Take take) {
  const RowFormat& f = rows.Format();
  if (f.Height > 0 && f.Width() > 0) {
    const std::size_t stride = std::max<std::size_t>(f.Layout.Stride(), 1);
    const int bandRows = static_cast<int>(std::clamp<std::size_t>(kBandBytes / stride, 1, static_cast<std::size_t>(f.Height)));
    WorkingBitmap band = MakeBand(f.Layout, bandRows);
    for (int y = 0; y < f.Height; y += bandRows) {
      ThrowIfStopped(stop);
      const int count = std::min(bandRows, f.Height - y);
      rows.ReadRows(band, count);
      take(band, count);
    }
  }
  ThrowIfStopped(stop);
  rows.Finish();
}

// The four corners of the rows, kept as they pass.
struct CornerRows {
  std::array<std::optional<RegionRows>, 4> regions;
  explicit CornerRows(const RowFormat& f) {
    const QSize size(f.Width(), f.Height);
    for (LitCorner c : {LitCorner::UpperLeft, LitCorner::UpperRight, LitCorner::LowerLeft, LitCorner::LowerRight})
      regions[IndexOf(c)].emplace(f.Layout, f.Height, CornerRect(size, c, kPreviewCornerExtent));
  }
  void TakeRows(const WorkingBitmap& band, int count) {
    for (auto& r : regions) r->TakeRows(band, count);
  }
  void MoveInto(PreviewSource& source) {
    for (std::size_t i = 0; i < regions.size(); ++i) source.Corners[i] = regions[i]->TakeResult();
  }
};

}  // namespace

PreviewSource ReadPreviewSource(RowSource& rows, QSize fileSize, bool fullSize, QSize limit,
                                const std::stop_token& stop) {
  const RowFormat& f = rows.Format();
  PreviewSource source;
  source.FileSize = fileSize;
  source.Layout = f.Layout;
  RowShrinker base(f.Layout, f.Height, FittedSize(fileSize, limit));
  std::optional<CornerRows> corners;
  if (fullSize) corners.emplace(f);
  PassRows(rows, stop, [&](const WorkingBitmap& band, int count) {
    base.TakeRows(band, count);
    if (corners) corners->TakeRows(band, count);
  });
  source.Base = base.TakeResult();
  if (corners) corners->MoveInto(source);
  return source;
}

namespace {

// Save draws the frame in the file's own layout, where a pixel takes the
// nearest colour that layout holds (a palette's, a 16-bit picture's); the
// reduced picture is 24 bits, so the pixels the frame changed take the same
// colours here, or the two views would show different bands.
void TakeColoursOfLayout(WorkingBitmap& picture, const WorkingBitmap& before, const PixelLayout& layout) {
  const int bits = layout.BitsPerPixel;
  if (layout.Width == 0 || ((bits == 24 || bits == 32) && !layout.Masks)) return;
  WorkingBitmap pixel;
  pixel.Create(1, 1, layout.BitsPerPixel);
  pixel.CopyFormat(layout);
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

PreviewSource LoadPreviewSource(const QString& path, QSize limit, std::stop_token stop) {
  PictureRowsForView view = OpenPictureRowsForView(path, limit, stop);
  return ReadPreviewSource(*view.Rows, view.FileSize, view.FullSize, limit, stop);
}

void LoadPreviewCorners(PreviewSource& source, const QString& path, std::stop_token stop) {
  PhotoReading reading;
  reading.KeepMetadata = false;
  reading.Stop = stop;
  PhotoRows rows = OpenPhotoRows(path, reading);
  const RowFormat& f = rows.Rows->Format();
  if (QSize(f.Width(), f.Height) != source.FileSize)
    throw ImageFormatError(path, QStringLiteral("changed while it was being read"));
  CornerRows corners(f);
  PassRows(*rows.Rows, stop, [&](const WorkingBitmap& band, int count) { corners.TakeRows(band, count); });
  corners.MoveInto(source);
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
