#include "core/imagefiles/PictureFiles.h"

#include "core/bitmap/BitmapCopies.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/Text.h"

#include <array>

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

WorkingBitmap LoadPicture(const QString& path) {
  WorkingBitmap bitmap;
  switch (PictureKindOf(path)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.LoadFromFile(path);
      bitmap.Assign(std::move(jpeg));  // nothing else sees the decoded rows: take them over
      break;
    }
    case PictureKind::Png: {
      PngPicture png;
      png.LoadFromFile(path);
      bitmap.Assign(std::move(png));
      break;
    }
    case PictureKind::Bmp:
      bitmap.LoadFromFile(path);
      break;
    case PictureKind::Other:
      break;
  }
  return bitmap;
}

PictureForView LoadPictureForView(const QString& path, QSize box) {
  if (PictureKindOf(path) != PictureKind::Jpg) {
    PictureForView view{LoadPicture(path), {}, true};
    view.FileSize = QSize(view.Picture.Width(), view.Picture.Height());
    return view;
  }
  JpegPicture jpeg;
  jpeg.LoadFromFile(path);
  const QSize file(jpeg.Width(), jpeg.Height());
  const QSize fitted = FittedSize(file, box);
  // libjpeg gives each side times eighths/8, rounded up; it rounds a factor
  // it cannot do up to one it can, so the picture only comes out larger.
  const auto covers = [&](int eighths) {
    const auto side = [eighths](int length) { return static_cast<int>((static_cast<std::int64_t>(length) * eighths + 7) / 8); };
    return side(file.width()) >= fitted.width() && side(file.height()) >= fitted.height();
  };
  int eighths = 1;
  while (eighths < 8 && !covers(eighths)) ++eighths;
  if (eighths == 8 || file.isEmpty()) {
    PictureForView view;
    view.Picture.Assign(std::move(jpeg));
    view.FileSize = QSize(view.Picture.Width(), view.Picture.Height());
    view.FullSize = true;
    return view;
  }
  return {jpeg.ReducedBitmap(eighths), file, false};
}

void SavePicture(WorkingBitmap&& bitmap, const QString& path) {
  switch (PictureKindOf(path)) {
    case PictureKind::Jpg: {
      JpegPicture jpeg;
      jpeg.Assign(std::move(bitmap));
      bitmap.Release();
      jpeg.SetQuality(100);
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
      throw ImageFormatError(path, QStringLiteral("unsupported destination type; use .JPG, .PNG or .BMP"));
  }
}

}  // namespace velmora
