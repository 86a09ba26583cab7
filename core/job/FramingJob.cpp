#include "core/job/FramingJob.h"

#include "core/support/Text.h"

namespace velmora {

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  const std::uint32_t start = TickCount();
  {
    WorkingBitmap bitmap = LoadPicture(source);
    const std::int64_t W = bitmap.Width();
    const std::int64_t H = bitmap.Height();
    const std::int64_t T = RingCount(settings);
    if (2 * T > W || 2 * T > H) return {FramingStatus::TooSmall, QString()};
    RenderFrame(bitmap, settings, progress);
    SavePicture(std::move(bitmap), destination);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end)};
}

}  // namespace velmora
