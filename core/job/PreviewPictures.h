#pragma once
// What the preview shows of a picture file before it is framed and saved:
// the whole picture reduced to fit the preview, with the frame drawn at the
// same reduction, and the lit corner at full size, framed exactly as the
// saved file will be. Nothing here writes a file.
//
// The work comes in two steps, so that a new frame does not read the file
// again: LoadPreviewSource reads what the preview needs of the file once, and
// the Render functions draw a frame on copies of it as often as the settings
// change. The file's rows pass once, band by band, and only what is shown is
// kept of them (the reduced picture and the four corners), so a picture of
// any size that Save frames is shown in memory that does not grow with it,
// and a reading asked to stop ends at its next band.

#include "core/job/FramingJob.h"

#include <QSize>
#include <QString>

#include <array>
#include <stop_token>

namespace velmora {

/// Side of the square in which the preview shows the lit corner at 100 %:
/// the widest frame (256 pixels and the black line) and 63 pixels of the
/// picture inside it.
inline constexpr int kPreviewCornerSide = 320;

/// Side of the corner regions kept of the full picture. Wide enough that the
/// frame drawn on a region, whose far edges are inside the picture, never
/// reaches the part that is shown: the shown corner is then the saved one.
inline constexpr int kPreviewCornerExtent = 640;
static_assert(kPreviewCornerExtent - (kMaxFrameThickness + 1) >= kPreviewCornerSide);

/// What the preview keeps of one picture file.
struct PreviewSource {
  QSize FileSize;  ///< the picture's size in the file
  /// The picture fitted into the box it was loaded for (24-bit, top-down;
  /// 32-bit premultiplied for a picture with alpha).
  WorkingBitmap Base;
  /// The file's layout (depth, colour table, masks): the colours a pixel of
  /// the saved file can take.
  PixelLayout Layout;
  /// The four corners at full size, kPreviewCornerExtent square or the whole
  /// side of a smaller picture, in the layout the file gives; indexed by
  /// LitCorner − 1. Empty until the full picture has been read.
  std::array<WorkingBitmap, 4> Corners;
  bool HasCorners() const noexcept { return !Corners[0].Empty(); }
};

class RowSource;

/// Reads `path` for a preview that may grow up to `limit` (normally the
/// screen): Base is the picture fitted into `limit`. When the file is read
/// at full size anyway (every kind but a JPEG reduced by its decoder), the
/// corners are kept from the same rows; a reduced JPEG leaves them to
/// LoadPreviewCorners. Throws what reading the file for Save throws
/// (OpenPhotoRows and its rows), and RunStopped once `stop` is requested.
PreviewSource LoadPreviewSource(const QString& path, QSize limit, std::stop_token stop = {});

/// What LoadPreviewSource keeps of `rows`, a picture of `fileSize` upright
/// at full size (`fullSize`: the rows are that picture, not a reduced one):
/// every row is read once, band by band, `stop` checked before each band
/// (RunStopped), then Finish. The corners are kept when `fullSize`.
PreviewSource ReadPreviewSource(RowSource& rows, QSize fileSize, bool fullSize, QSize limit,
                                const std::stop_token& stop = {});

/// Reads the full picture and keeps its corners, for a source without them,
/// band by band as ReadPreviewSource does. Throws what LoadPreviewSource
/// throws, and ImageFormatError when the file no longer has the size it had.
void LoadPreviewCorners(PreviewSource& source, const QString& path, std::stop_token stop = {});

/// The frame of `settings` as drawn on the picture shown at `scale` (0 < scale
/// ≤ 1) with the given size: the thickness scaled by the same factor and
/// rounded, at least 1 and at most what the shown picture holds; distinctness,
/// smoothness and the corner as they are; the black line stays one pixel,
/// the thinnest a screen can show.
FrameSettings PreviewFrameSettings(const FrameSettings& settings, double scale, QSize shown);

/// The whole picture fitted into `box`, framed with PreviewFrameSettings at
/// its scale; the pixels of the frame take the nearest colours the file's
/// layout holds, as in the saved file (a palette picture's palette). Precondition: FrameFits(source.FileSize.width(), source.FileSize.height(), settings).
WorkingBitmap RenderPreviewPicture(const PreviewSource& source, const FrameSettings& settings, QSize box);

/// The lit corner at full size, kPreviewCornerSide square or the side of a
/// smaller picture, with every pixel as the saved file will have it (in the
/// file's layout). Preconditions: source.HasCorners() and
/// FrameFits(source.FileSize.width(), source.FileSize.height(), settings).
WorkingBitmap RenderPreviewCorner(const PreviewSource& source, const FrameSettings& settings);

}  // namespace velmora
