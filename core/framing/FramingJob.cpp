#include "core/framing/FramingJob.h"

#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/Toolz.h"

namespace velmora {

PictureKind PictureKindOf(const QString& path) {
  const QString ext = ToUpper(FileExtension(path, false));
  if (ext == ToUpper(QStringLiteral("JPG"))) return PictureKind::Jpg;
  if (ext == ToUpper(QStringLiteral("PNG"))) return PictureKind::Png;
  if (ext == ToUpper(QStringLiteral("BMP"))) return PictureKind::Bmp;
  return PictureKind::Other;
}

namespace {

void Load(WorkingBitmap& bitmap, const QString& source) {
  switch (PictureKindOf(source)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.LoadFromFile(source);
      bitmap.Assign(std::move(jpeg));  // nothing else sees the decoded rows: take them over
      break;
    }
    case PictureKind::Png: {
      PngPicture png;
      png.LoadFromFile(source);
      bitmap.Assign(std::move(png));
      break;
    }
    case PictureKind::Bmp:
      bitmap.LoadFromFile(source);
      break;
    case PictureKind::Other:
      break;  // nothing is read; the empty picture is too small
  }
}

// Consumes the bitmap: the encoders take its buffer over, so at no time do
// two full copies of the pixels exist.
void Save(WorkingBitmap&& bitmap, const QString& destination) {
  switch (PictureKindOf(destination)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.Assign(std::move(bitmap));
      bitmap.Release();
      jpeg.SetQuality(100);
      jpeg.SaveToFile(destination);
      break;
    }
    case PictureKind::Png: {
      PngPicture png;
      png.Assign(std::move(bitmap));
      bitmap.Release();
      png.SaveToFile(destination);
      break;
    }
    case PictureKind::Bmp:
      bitmap.SaveToFile(destination);
      bitmap.Release();
      break;
    case PictureKind::Other:
      throw ImageFormatError(destination, QStringLiteral("unsupported destination type; use .JPG, .PNG or .BMP"));
  }
}

}  // namespace

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  const std::uint32_t start = TickCount();
  {
    WorkingBitmap bitmap;
    Load(bitmap, source);
    const std::int64_t W = bitmap.Width();
    const std::int64_t H = bitmap.Height();
    const std::int64_t T = RingCount(settings);
    if (2 * T > W || 2 * T > H) return {FramingStatus::TooSmall, QString()};
    RenderFrame(bitmap, settings, progress);
    Save(std::move(bitmap), destination);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end)};
}

}  // namespace velmora
