#include "core/job/FramingJob.h"

#include "core/support/Text.h"

namespace velmora {

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  return RunFramingJobWith(source, destination, settings, progress, SaveOptions{});
}

FramingResult RunFramingJobWith(const QString& source, const QString& destination, const FrameSettings& settings,
                                const ProgressCallback& progress, const SaveOptions& save) {
  const std::uint32_t start = TickCount();
  ReadGaps gaps;
  {
    // A picture that the destination's format cannot hold is refused from
    // the source's header, before its pixels are decoded: a BMP file ends
    // within 4 GiB, so a 32-bit picture of 2^30 pixels cannot be one.
    const ShapeCheck destinationHolds = [&](const PictureShape& shape) {
      if (DestinationKind(destination, save) == PictureKind::Bmp)
        CheckFitsInBmpFile(shape.width, shape.height, shape.bitsPerPixel, destination);
    };
    WorkingBitmap bitmap = LoadPicture(source, destinationHolds, &gaps);
    const std::int64_t W = bitmap.Width();
    const std::int64_t H = bitmap.Height();
    const std::int64_t T = RingCount(settings);
    if (2 * T > W || 2 * T > H) return {FramingStatus::TooSmall, QString(), {}};
    RenderFrame(bitmap, settings, progress);
    SavePicture(std::move(bitmap), destination, save);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end), gaps};
}

}  // namespace velmora
