#include "core/imagefiles/PictureFiles.h"

#include "core/bitmap/BitmapCopies.h"
#include "core/bitmap/HeldRowSource.h"
#include "core/imagefiles/BmpRowStreams.h"
#include "core/imagefiles/HeldPhotoFiles.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/JpegRowStreams.h"
#include "core/imagefiles/PngRowStreams.h"
#include "core/imagefiles/TiffRowStreams.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/MemoryBudget.h"
#include "core/support/Text.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace velmora {

namespace {

constexpr std::array<PictureKindInfo, 7> kKinds{{
    {PictureKind::Jpg, QLatin1StringView("JPG"), {}, true},
    {PictureKind::Png, QLatin1StringView("PNG"), {}, true},
    {PictureKind::Bmp, QLatin1StringView("BMP"), {}, true},
    {PictureKind::Heif, QLatin1StringView("HEIC"), QLatin1StringView("HEIF"), false},
    {PictureKind::Avif, QLatin1StringView("AVIF"), {}, false},
    {PictureKind::Webp, QLatin1StringView("WEBP"), {}, true},
    {PictureKind::Tiff, QLatin1StringView("TIF"), QLatin1StringView("TIFF"), true},
}};

}  // namespace

std::span<const PictureKindInfo> PictureKinds() { return kKinds; }

bool IsWrittenKind(PictureKind kind) {
  for (const PictureKindInfo& k : kKinds)
    if (k.Kind == kind) return k.Written;
  return false;
}

PictureKind PictureKindOf(const QString& path) {
  const QString ext = ToUpper(FileExtension(path, false));
  if (ext.isEmpty()) return PictureKind::Other;
  for (const PictureKindInfo& k : kKinds)
    if (ext == k.Extension || (!k.OtherExtension.isEmpty() && ext == k.OtherExtension)) return k.Kind;
  return PictureKind::Other;
}

namespace {

void Check(const ShapeCheck& check, const std::optional<PictureShape>& shape) {
  if (check && shape) check(*shape);
}

// The orientation a file's EXIF block asks for, when it is to be undone.
Orientation OrientationToUndo(const PhotoMetadata& found, const PhotoReading& reading) {
  if (!reading.TurnUpright || found.Exif.isEmpty()) return Orientation::TopLeft;
  return InspectExif(found.Exif).StatedOrientation;
}

// The blocks of `found` that travel with the picture `photo` has become.
PhotoMetadata MetadataToKeep(const PhotoMetadata& found, int width, int height, Orientation undone, bool iccFitsSamples) {
  PhotoMetadata keep;
  const bool turned = undone != Orientation::TopLeft;
  keep.Exif = RewriteExif(found.Exif, width, height, turned);
  keep.Xmp = RewriteXmp(found.Xmp, turned);
  if (iccFitsSamples && KindOfProfile(found.Icc) == ProfileKind::Rgb) keep.Icc = found.Icc;
  return keep;
}

[[noreturn]] void RefuseDestinationKind(const QString& path) {
  throw ImageFormatError(path, InLanguage("måltypen stöds inte; använd .JPG, .PNG, .BMP, .WEBP eller .TIF",
                                          "unsupported destination type; use .JPG, .PNG, .BMP, .WEBP or .TIF"));
}


// The kind a file is read as: the one the caller gave, or its name's.
PictureKind KindToRead(const QString& path, const PhotoReading& reading) {
  return reading.Kind != PictureKind::Other ? reading.Kind : PictureKindOf(path);
}

bool IsIdentity(const std::array<std::uint8_t, 256>& table) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] != i) return false;
  return true;
}

// Bytes of the file at `path` as it stands, for a reader that holds it whole.
std::uint64_t FileBytesOf(const QString& path) {
  return static_cast<std::uint64_t>(std::max<qint64>(QFileInfo(path).size(), 0));
}

// The JPEG decode limits of a reading: the coefficients of a multi-scan file
// are held whole, so the budget bounds them too.
JpegPicture::DecodeLimits JpegLimitsFor(JpegPicture::DecodeLimits limits, const PhotoReading& reading) {
  limits.max_incl_memory_bytes = reading.MemoryBudget;
  return limits;
}

// What LoadPhoto holds besides the file: the picture, and while a quarter
// turn builds the turned picture beside it, a second one.
std::uint64_t PictureAndTurnBytes(std::uint64_t pictureBytes, Orientation turned) {
  return SwapsSides(turned) ? SaturatingAdd(pictureBytes, pictureBytes) : pictureBytes;
}

// OpenPhotoRows; for LoadPhoto (`whole`), rows that are to be held whole,
// whose budget the kind may check itself before anything is decoded (it
// then sets `*budgetChecked`).
PhotoRows OpenRows(const QString& path, const PhotoReading& reading, const ShapeCheck& check, bool whole,
                   bool* budgetChecked);

}  // namespace

Photo LoadPhoto(const QString& path, const PhotoReading& reading, const ShapeCheck& check) {
  Photo photo;
  if (KindToRead(path, reading) == PictureKind::Other) return photo;  // nothing to read it with
  bool budgetChecked = false;
  PhotoRows rows = OpenRows(path, reading, check, true, &budgetChecked);
  // The whole picture, beside what the rows hold to hand it out (a source
  // that holds it already hands it over instead).
  const RowFormat& f = rows.Rows->Format();
  if (!budgetChecked)
    CheckMemoryBudget(path, static_cast<std::uint64_t>(f.Width()), static_cast<std::uint64_t>(f.Height),
                      SaturatingAdd(f.PixelBytes(), rows.HeldBesideWhole), reading.MemoryBudget);
  photo.Picture = ReadWholePicture(*rows.Rows);
  photo.Metadata = std::move(rows.Metadata);
  photo.Gaps = rows.Rows->Gaps();
  return photo;
}

WorkingBitmap LoadPicture(const QString& path, const ShapeCheck& check, ReadGaps* gaps) {
  Photo photo = LoadPhoto(path, PhotoReading{true, false}, check);
  if (gaps) *gaps = photo.Gaps;
  return std::move(photo.Picture);
}

void SavePicture(WorkingBitmap&& bitmap, const QString& path, const SaveOptions& options) {
  SavePhoto(std::move(bitmap), path, PhotoMetadata(), options);
}

void SavePhoto(WorkingBitmap&& bitmap, const QString& path, const PhotoMetadata& metadata, const SaveOptions& options) {
  // The held picture's rows, band by band, run into the kind's sink as they
  // lie, the padding after each row's pixels too, which a BMP file keeps
  // (the picture is the sink's to change: it was given away).
  WorkingBitmap picture = std::move(bitmap);
  bitmap.Release();
  auto sink = CreatePhotoSink(FormatOf(picture), path, metadata, options);
  for (int y = 0; y < picture.Height(); y += 64) {
    const int count = std::min(64, picture.Height() - y);
    WorkingBitmap band = WorkingBitmap::RowsOf(picture, y, count);
    sink->WriteRows(band, count);
  }
  sink->Finish();
}

namespace {

// Every row of `rows` read into one picture, as ReadWholePicture reads them,
// about a megabyte of rows at a time with a look at the stop before each:
// holding a large photo takes seconds. The rows are decoded straight into
// their place in the picture.
WorkingBitmap ReadWholeUnlessStopped(RowSource& rows, const StopCheck& stop) {
  const RowFormat& format = rows.Format();
  stop.Check();
  WorkingBitmap whole = rows.TakeWhole();  // a source that holds its picture already gives it as it is
  if (whole.Empty()) {
    whole = MakeBand(format.Layout, format.Height);
    whole.SetTopDown(format.Layout.TopDown);
    // At least 16 rows a band, but never more than the picture has (a
    // picture of fewer rows is one band).
    const int bandRows = static_cast<int>(std::min<std::size_t>(
        std::max<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(whole.Stride(), 1), 16),
        static_cast<std::size_t>(format.Height)));
    for (int first = 0; first < format.Height; first += bandRows) {
      stop.Check();
      const int count = std::min(bandRows, format.Height - first);
      WorkingBitmap band = WorkingBitmap::RowsOf(whole, first, count);
      rows.ReadRows(band, count);
    }
  }
  stop.Check();
  rows.Finish();
  StoreInRowOrder(whole, format.Layout.TopDown);
  return whole;
}

// A source whose rows are to be turned upright is read whole and hands its
// rows out turned; any other streams as it is.
std::unique_ptr<RowSource> Upright(std::unique_ptr<RowSource> rows, Orientation undo, const StopCheck& stop) {
  if (undo == Orientation::TopLeft) return rows;
  WorkingBitmap stored = ReadWholeUnlessStopped(*rows, stop);  // the budget was checked from the header
  return std::make_unique<HeldRowSource>(std::move(stored), undo, rows->Gaps());
}

void CheckUpright(const ShapeCheck& check, std::uint64_t width, std::uint64_t height, int bits, Orientation undo) {
  const bool swap = SwapsSides(undo);
  Check(check, PictureShape{swap ? height : width, swap ? width : height, bits});
}

// The metadata of `found` that travel with `rows`' picture, turned by
// `undo` (anything but TopLeft: the orientation is set to 1).
void KeepFor(PhotoRows& rows, const PhotoMetadata& found, const PhotoReading& reading, Orientation undo) {
  const RowFormat& f = rows.Rows->Format();
  if (reading.KeepMetadata && !found.Empty()) rows.Metadata = MetadataToKeep(found, f.Width(), f.Height, undo, true);
}


PhotoRows OpenRows(const QString& path, const PhotoReading& reading, const ShapeCheck& check, bool whole,
                   bool* budgetChecked) {
  PhotoRows rows;
  switch (KindToRead(path, reading)) {
    case PictureKind::Jpg: {
      // The header and the metadata markers; the coefficients of a file of
      // several scans are held whole, within the budget. A picture to be
      // held whole keeps the pixel limit of pictures held whole.
      auto jpeg = std::make_unique<JpegRowSource>(
          path, JpegLimitsFor(whole ? JpegPicture::DecodeLimits() : StreamedJpegLimits(), reading));
      const Orientation undo = OrientationToUndo(jpeg->Metadata(), reading);
      const bool swap = SwapsSides(undo);
      const auto width = static_cast<std::uint64_t>(jpeg->Width());
      const auto height = static_cast<std::uint64_t>(jpeg->Height());
      Check(check, PictureShape{swap ? height : width, swap ? width : height, jpeg->Grayscale() ? 8 : 24});
      const std::uint64_t pixels = HeldPictureBytes(width, height, jpeg->Grayscale() ? 8 : 24);
      if (whole) {
        // The picture and, while a quarter turn builds the turned one, a
        // second; the coefficients; and the file's bytes, as when the
        // file was held whole to be decoded.
        CheckMemoryBudget(path, width, height,
                          SaturatingAdd(SaturatingAdd(FileBytesOf(path), jpeg->CoefficientBytes()),
                                        PictureAndTurnBytes(pixels, undo)),
                          reading.MemoryBudget);
        *budgetChecked = true;
      } else if (undo != Orientation::TopLeft) {
        CheckMemoryBudget(path, width, height, SaturatingAdd(pixels, jpeg->CoefficientBytes()), reading.MemoryBudget);
      }
      jpeg->WatchStop(reading.Stopping());  // a file of several scans is taken in whole by the start
      jpeg->Start();
      const PhotoMetadata found = jpeg->Metadata();  // after the start, which drops a CMYK profile
      rows.Rows = Upright(std::move(jpeg), undo, reading.Stopping());
      const RowFormat& f = rows.Rows->Format();
      if (reading.KeepMetadata && !found.Empty()) rows.Metadata = MetadataToKeep(found, f.Width(), f.Height, undo, true);
      return rows;
    }
    case PictureKind::Bmp: {
      // Rows are read where they lie; run-length codes are held, not
      // counted against the budget: at most about a byte a pixel, a quarter
      // of the 32-bit picture they become.
      auto bmp = std::make_unique<BmpRowSource>(path);
      const RowFormat& f = bmp->Format();
      Check(check, PictureShape{static_cast<std::uint64_t>(f.Width()), static_cast<std::uint64_t>(f.Height),
                                f.Height > 0 ? f.Layout.BitsPerPixel : 0});
      rows.Rows = std::move(bmp);
      return rows;
    }
    case PictureKind::Png: {
      // Every chunk but the image data.
      auto png = std::make_unique<PngRowSource>(path, ImageLimits::max_incl_streamed_pixels, reading.Stopping());
      const PhotoMetadata found = png->Metadata();
      // A gAMA chunk already turned the samples into the display's; a
      // profile would describe them a second time.
      const bool iccFitsSamples = IsIdentity(png->GammaTable());
      const Orientation undo = OrientationToUndo(found, reading);
      const RowFormat& stored = png->Format();
      const auto width = static_cast<std::uint64_t>(stored.Width());
      const auto height = static_cast<std::uint64_t>(stored.Height);
      CheckUpright(check, width, height, stored.Layout.BitsPerPixel, undo);
      // An interlaced picture is held by its source, a picture to be turned
      // upright is held to be turned: once, either way.
      if (png->Interlaced() || undo != Orientation::TopLeft) {
        CheckMemoryBudget(path, width, height, stored.PixelBytes(), reading.MemoryBudget);
        if (undo != Orientation::TopLeft) rows.HeldBesideWhole = stored.PixelBytes();
      }
      rows.Rows = Upright(std::move(png), undo, reading.Stopping());
      const RowFormat& f = rows.Rows->Format();
      if (reading.KeepMetadata && !found.Empty())
        rows.Metadata = MetadataToKeep(found, f.Width(), f.Height, undo, iccFitsSamples);
      return rows;
    }
    case PictureKind::Tiff: {
      auto tiff = std::make_unique<TiffRowSource>(path, reading.MemoryBudget);
      const Orientation undo = reading.TurnUpright ? tiff->StatedOrientation() : Orientation::TopLeft;
      const RowFormat& stored = tiff->Format();
      CheckUpright(check, stored.Width(), stored.Height, stored.Layout.BitsPerPixel, undo);
      const PhotoMetadata found = tiff->Metadata();
      if (undo != Orientation::TopLeft) rows.HeldBesideWhole = stored.PixelBytes();
      rows.Rows = Upright(std::move(tiff), undo, reading.Stopping());
      KeepFor(rows, found, reading, undo);
      return rows;
    }
    case PictureKind::Webp: {
      WebpFile webp(path, reading.MemoryBudget);
      const PhotoMetadata& found = webp.Metadata();
      const Orientation undo = OrientationToUndo(found, reading);
      CheckUpright(check, webp.Width(), webp.Height(), webp.Alpha() ? 32 : 24, undo);
      rows.Rows = std::make_unique<HeldRowSource>(webp.Decode(reading.Stopping()), undo, webp.Gaps());
      if (undo != Orientation::TopLeft) rows.HeldBesideWhole = rows.Rows->Format().PixelBytes();
      KeepFor(rows, found, reading, undo);
      return rows;
    }
    case PictureKind::Heif:
    case PictureKind::Avif: {
      // libheif turns the picture by the file's own transformations; the
      // EXIF orientation is never applied on top of them, only said to be 1.
      HeifFile heif(path, reading.TurnUpright, reading.MemoryBudget);
      CheckUpright(check, heif.Width(), heif.Height(), heif.Alpha() ? 32 : 24, Orientation::TopLeft);
      rows.Rows = std::make_unique<HeldRowSource>(heif.Decode(reading.Stopping()));
      KeepFor(rows, heif.Metadata(), reading, reading.TurnUpright ? Orientation::RightTop : Orientation::TopLeft);
      return rows;
    }
    case PictureKind::Other:
      break;
  }
  // No kind to read it with: an empty picture, as loading it gives.
  rows.Rows = std::make_unique<HeldRowSource>(WorkingBitmap());
  return rows;
}

}  // namespace

PhotoRows OpenPhotoRows(const QString& path, const PhotoReading& reading, const ShapeCheck& check) {
  return OpenRows(path, reading, check, false, nullptr);
}

PictureRowsForView OpenPictureRowsForView(const QString& path, QSize box, std::stop_token stop) {
  PhotoReading reading;
  reading.KeepMetadata = false;
  reading.Stop = std::move(stop);
  const auto whole = [&] {
    PictureRowsForView view{OpenPhotoRows(path, reading).Rows, {}, true};
    const RowFormat& f = view.Rows->Format();
    view.FileSize = QSize(f.Width(), f.Height);
    return view;
  };
  if (PictureKindOf(path) != PictureKind::Jpg) return whole();
  auto jpeg = std::make_unique<JpegRowSource>(path, JpegLimitsFor(StreamedJpegLimits(), reading));
  // A print file's inks are turned into colours only by the full decoding.
  if (jpeg->Components() == 4) return whole();
  // The picture is shown as it is saved: upright, so the fitted size is that
  // of the upright picture, and the reduced rows are turned after decoding.
  const Orientation undo = OrientationToUndo(jpeg->Metadata(), reading);
  const bool swap = SwapsSides(undo);
  const QSize file = swap ? QSize(jpeg->Height(), jpeg->Width()) : QSize(jpeg->Width(), jpeg->Height());
  const QSize fitted = FittedSize(file, box);
  // libjpeg gives each side times eighths/8, rounded up; it rounds a factor
  // it cannot do up to one it can, so the picture only comes out larger.
  const auto reduced = [](int length, int eighths) {
    return static_cast<int>((static_cast<std::int64_t>(length) * eighths + 7) / 8);
  };
  int eighths = 1;
  while (eighths < 8 && (reduced(file.width(), eighths) < fitted.width() || reduced(file.height(), eighths) < fitted.height()))
    ++eighths;
  if (eighths == 8 || file.isEmpty()) return whole();
  if (undo != Orientation::TopLeft) {
    // The reduced picture is held to be turned.
    const auto width = static_cast<std::uint64_t>(reduced(jpeg->Width(), eighths));
    const auto height = static_cast<std::uint64_t>(reduced(jpeg->Height(), eighths));
    CheckMemoryBudget(path, width, height, SaturatingAdd(HeldPictureBytes(width, height, 24), jpeg->CoefficientBytes()),
                      reading.MemoryBudget);
  }
  jpeg->SetScale(eighths);
  jpeg->WatchStop(reading.Stopping());
  jpeg->Start();
  return {Upright(std::move(jpeg), undo, reading.Stopping()), file, false};
}

std::unique_ptr<RowSink> CreatePhotoSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata,
                                         const SaveOptions& options) {
  switch (DestinationKind(path, options)) {
    case PictureKind::Bmp: return std::make_unique<BmpRowSink>(format, path);
    case PictureKind::Jpg:
      return std::make_unique<JpegRowSink>(format, path, options.JpegQuality, options.Sampling == JpegSampling::Full,
                                           metadata);
    case PictureKind::Png: return std::make_unique<PngRowSink>(format, path, metadata, options.Stopping());
    case PictureKind::Webp:
      return std::make_unique<WebpRowSink>(format, path, options.WebpQuality, metadata, options.MemoryBudget,
                                           options.Stopping());
    case PictureKind::Tiff: return std::make_unique<TiffRowSink>(format, path, metadata);
    default: break;
  }
  RefuseDestinationKind(path);
}

}  // namespace velmora
