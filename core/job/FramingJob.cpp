#include "core/job/FramingJob.h"

#include "core/support/Text.h"

namespace velmora {

bool FrameFits(std::int64_t width, std::int64_t height, const FrameSettings& settings) {
  const std::int64_t T = RingCount(settings);
  return 2 * T <= width && 2 * T <= height;
}

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  return RunFramingJobWith(source, destination, settings, progress, FramingOptions{});
}

FramingResult RunFramingJobWith(const QString& source, const QString& destination, const FrameSettings& settings,
                                const ProgressCallback& progress, const FramingOptions& options) {
  const std::uint32_t start = TickCount();
  ReadGaps gaps;
  {
    // A picture that the destination's format cannot hold is refused from
    // the source's header, before its pixels are decoded: a BMP file ends
    // within 4 GiB, so a 32-bit picture of 2^30 pixels cannot be one.
    const ShapeCheck destinationHolds = [&](const PictureShape& shape) {
      if (DestinationKind(destination, options.Save) == PictureKind::Bmp)
        CheckFitsInBmpFile(shape.width, shape.height, shape.bitsPerPixel, destination);
    };
    // The picture is upright from here on: the size check, the frame and
    // the lit corner all see it as the viewer does.
    Photo photo = LoadPhoto(source, PhotoReading{options.TurnUpright, options.KeepMetadata}, destinationHolds);
    gaps = photo.Gaps;
    WorkingBitmap& bitmap = photo.Picture;
    if (!FrameFits(bitmap.Width(), bitmap.Height(), settings)) return {FramingStatus::TooSmall, QString(), {}};
    RenderFrame(bitmap, settings, progress);
    SavePhoto(std::move(bitmap), destination, photo.Metadata, options.Save);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end), gaps};
}

}  // namespace velmora
