#include "core/imagefiles/PictureFiles.h"

#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QFile>

#include <array>
#include <optional>

namespace velmora {

namespace {

constexpr std::array<PictureKindInfo, 3> kKinds{{
    {PictureKind::Jpg, QLatin1StringView("JPG")},
    {PictureKind::Png, QLatin1StringView("PNG")},
    {PictureKind::Bmp, QLatin1StringView("BMP")},
}};

}  // namespace

std::span<const PictureKindInfo> PictureKinds() { return kKinds; }

PictureKind PictureKindOf(const QString& path) {
  const QString ext = ToUpper(FileExtension(path, false));
  for (const PictureKindInfo& k : kKinds)
    if (ext == k.Extension) return k.Kind;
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
std::optional<PictureShape> PeekPngFile(const QString& path) {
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
  return PictureShape{be32(16), be32(20), 32};
}

void Check(const ShapeCheck& check, const std::optional<PictureShape>& shape) {
  if (check && shape) check(*shape);
}

}  // namespace

WorkingBitmap LoadPicture(const QString& path, const ShapeCheck& check, ReadGaps* gaps) {
  WorkingBitmap bitmap;
  switch (PictureKindOf(path)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.LoadFromFile(path);  // the header only
      Check(check, PictureShape{static_cast<std::uint64_t>(jpeg.Width()), static_cast<std::uint64_t>(jpeg.Height()),
                                jpeg.Grayscale() ? 8 : 24});
      bitmap = jpeg.TakeBitmap();  // nothing else sees the decoded rows: take them over
      if (gaps) *gaps = jpeg.Gaps();
      break;
    }
    case PictureKind::Png: {
      if (check) Check(check, PeekPngFile(path));
      PngPicture png;
      png.LoadFromFile(path);
      bitmap.Assign(std::move(png));
      break;
    }
    case PictureKind::Bmp:
      if (check) Check(check, PeekBmpFile(path));
      bitmap.LoadFromFile(path, gaps);
      break;
    case PictureKind::Other:
      break;
  }
  return bitmap;
}

void SavePicture(WorkingBitmap&& bitmap, const QString& path, const SaveOptions& options) {
  switch (DestinationKind(path, options)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.Assign(std::move(bitmap));
      bitmap.Release();
      jpeg.SetQuality(options.JpegQuality);
      jpeg.SetFullChroma(options.Sampling == JpegSampling::Full);
      jpeg.SaveToFile(path);
      break;
    }
    case PictureKind::Png: {
      PngPicture png;
      png.Assign(std::move(bitmap));
      bitmap.Release();
      png.SaveToFile(path);
      break;
    }
    case PictureKind::Bmp:
      bitmap.SaveToFile(path);
      bitmap.Release();
      break;
    case PictureKind::Other:
      throw ImageFormatError(path, InLanguage("måltypen stöds inte; använd .JPG, .PNG eller .BMP", "unsupported destination type; use .JPG, .PNG or .BMP"));
  }
}

}  // namespace velmora
