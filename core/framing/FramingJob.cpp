#include "core/framing/FramingJob.h"

#include "core/imagefiles/BmpFile.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/Toolz.h"

#include <QFile>

#include <optional>

namespace velmora {

PictureKind PictureKindOf(const QString& path) {
  const QString ext = ToUpper(FileExtension(path, false));
  if (ext == ToUpper(QStringLiteral("JPG"))) return PictureKind::Jpg;
  if (ext == ToUpper(QStringLiteral("PNG"))) return PictureKind::Png;
  if (ext == ToUpper(QStringLiteral("BMP"))) return PictureKind::Bmp;
  return PictureKind::Other;
}

namespace {

// The picture that a PNG file becomes, where its header alone says that it
// has more than 24 bits per pixel (the table in PngPicture.h): colour types 4
// and 6, with alpha, become 32 bits. Up to 24 bits a picture of the pixel
// limit fits in every destination; a palette picture becomes 32 bits only
// when its tRNS chunk says so, which is left to the writer. Nothing for other
// files, and for a file that does not start with a PNG header (loading says
// why).
std::optional<BmpPictureShape> PeekPngFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;  // loading reports it
  const QByteArray head = file.read(26);
  if (head.size() < 26 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR") return std::nullopt;
  const auto be32 = [&](int at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(head[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(head[at + 3]));
  };
  const int colorType = static_cast<unsigned char>(head[25]);
  if (colorType != 4 && colorType != 6) return std::nullopt;  // never beyond 24 bits from the header alone
  return BmpPictureShape{be32(16), be32(20), 32};
}

// A picture that the destination's format cannot hold is refused from the
// source's header, before its pixels are decoded: a BMP file ends within
// 4 GiB, so a 32-bit picture of 2^30 pixels cannot be one.
void CheckDestinationHolds(const std::optional<BmpPictureShape>& shape, PictureKind destinationKind,
                           const QString& destination) {
  if (destinationKind == PictureKind::Bmp && shape)
    CheckFitsInBmpFile(shape->width, shape->height, shape->bitsPerPixel, destination);
}

// Loads the source into `bitmap`; returns what its reader filled in.
ReadGaps Load(WorkingBitmap& bitmap, const QString& source, const QString& destination) {
  const PictureKind destinationKind = PictureKindOf(destination);
  ReadGaps gaps;
  switch (PictureKindOf(source)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.LoadFromFile(source);  // the header only
      CheckDestinationHolds(BmpPictureShape{static_cast<std::uint64_t>(jpeg.Width()),
                                            static_cast<std::uint64_t>(jpeg.Height()), jpeg.Grayscale() ? 8 : 24},
                            destinationKind, destination);
      bitmap = jpeg.TakeBitmap();  // nothing else sees the decoded rows: take them over
      gaps = jpeg.Gaps();
      break;
    }
    case PictureKind::Png: {
      if (destinationKind == PictureKind::Bmp) CheckDestinationHolds(PeekPngFile(source), destinationKind, destination);
      PngPicture png;
      png.LoadFromFile(source);
      bitmap.Assign(std::move(png));
      break;
    }
    case PictureKind::Bmp:
      if (destinationKind == PictureKind::Bmp) CheckDestinationHolds(PeekBmpFile(source), destinationKind, destination);
      bitmap.LoadFromFile(source, &gaps);
      break;
    case PictureKind::Other:
      break;  // nothing is read; the empty picture is too small
  }
  return gaps;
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
  ReadGaps gaps;
  {
    WorkingBitmap bitmap;
    gaps = Load(bitmap, source, destination);
    const std::int64_t W = bitmap.Width();
    const std::int64_t H = bitmap.Height();
    const std::int64_t T = RingCount(settings);
    if (2 * T > W || 2 * T > H) return {FramingStatus::TooSmall, QString(), {}};
    RenderFrame(bitmap, settings, progress);
    Save(std::move(bitmap), destination);
  }
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end), gaps};
}

}  // namespace velmora
