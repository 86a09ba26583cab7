#include "core/job/FramingJob.h"

#include "core/support/Text.h"

namespace velmora {

bool FrameFits(std::int64_t width, std::int64_t height, const FrameSettings& settings) {
  const std::int64_t T = RingCount(settings);
  return 2 * T <= width && 2 * T <= height;
}

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  const std::uint32_t start = TickCount();
  {
    WorkingBitmap bitmap = LoadPicture(source);
    if (!FrameFits(bitmap.Width(), bitmap.Height(), settings)) return {FramingStatus::TooSmall, QString()};
    RenderFrame(bitmap, settings, progress);
    SavePicture(std::move(bitmap), destination);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end)};
}

}  // namespace velmora
