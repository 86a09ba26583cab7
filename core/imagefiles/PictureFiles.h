#pragma once
// The picture files the program reads and writes, behind one door: the table
// of kinds and their extensions, and loading and saving a picture of any of
// them. Everything above this folder asks here instead of naming a codec.

#include "core/imagefiles/BmpHeaders.h"
#include "core/bitmap/RowStream.h"
#include "core/bitmap/Orientation.h"
#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"

#include <QLatin1StringView>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>

namespace velmora {

enum class PictureKind { Jpg, Png, Bmp, Heif, Avif, Webp, Tiff, Other };

/// One kind of picture file: a name is of this kind when it ends in "." and
/// `Extension` or `OtherExtension`, in any letter case (".jpeg" is not JPG).
struct PictureKindInfo {
  PictureKind Kind;
  QLatin1StringView Extension;       ///< upper case, without the dot: "JPG"
  QLatin1StringView OtherExtension;  ///< a second name of the kind ("TIFF"), or empty
  bool Written = true;               ///< the program writes files of this kind too
};

/// JPG, PNG, BMP, HEIC (and HEIF), AVIF, WEBP and TIF (and TIFF), in the
/// order the program offers them (the file dialogs' filters: the Save
/// dialog's are the written kinds; the formats message).
std::span<const PictureKindInfo> PictureKinds();

/// Whether the program writes files of `kind`.
bool IsWrittenKind(PictureKind kind);

/// The kind a path names, decided by its extension alone.
PictureKind PictureKindOf(const QString& path);

/// The name ends in one of the kinds' extensions.
inline bool HasSupportedExtension(const QString& fileName) { return PictureKindOf(fileName) != PictureKind::Other; }

/// The size and depth of the picture a file becomes, as its header tells them.
struct PictureShape {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  int bitsPerPixel = 0;
};

/// Called with the picture's shape once its header is read and before its
/// pixels are decoded (a PNG file's chunks before its image data tell its
/// depth: a palette picture becomes 32 bits through its transparency); throws
/// to refuse the picture. It is not called for a file whose header is
/// refused anyway.
using ShapeCheck = std::function<void(const PictureShape&)>;

/// Reads the picture file at `path`, the reader chosen by its extension. A
/// name of no known kind reads nothing and gives an empty picture. Throws
/// ImageFileError naming the file when it cannot be read or decoded or when
/// holding it would pass the default memory budget (MemoryBudgetError, see
/// PhotoReading), and whatever `check` throws. `gaps`, when given, learns what the reader filled
/// in because the file did not hold it (a JPEG or BMP file cut short, damaged
/// JPEG data); the picture comes out whole all the same. A photo is turned
/// upright (see LoadPhoto); its metadata are not kept.
WorkingBitmap LoadPicture(const QString& path, const ShapeCheck& check = {}, ReadGaps* gaps = nullptr);

/// What reading a photo does besides decoding its pixels.
struct PhotoReading {
  /// Turn the picture upright by its EXIF orientation.
  bool TurnUpright = true;
  /// Keep the metadata that are to travel to the file written.
  bool KeepMetadata = true;
  /// Most memory that a picture held whole may take, in bytes, counted from
  /// its header before anything is allocated for it (see
  /// ImageLimits::default_memory_budget_bytes): its pixels, the file where it
  /// is read whole, the second copy of a quarter turn made by LoadPhoto, and
  /// a multi-scan JPEG file's coefficients, which it also bounds when the
  /// picture streams. Beyond it the file is refused with MemoryBudgetError.
  std::uint64_t MemoryBudget = ImageLimits::default_memory_budget_bytes;
  /// Asks the reading to end: a source checks it at every band and inside
  /// every decode that holds the picture, and then throws RunStopped.
  std::stop_token Stop = {};
  /// Called on the reading thread each time a decode that holds the picture
  /// looks at Stop, just before it looks (see StopCheck): it may ask for the
  /// stop itself. Must not throw (a throw counts as a stop).
  std::function<void()> AtStopCheck = {};

  StopCheck Stopping() const { return StopCheck{Stop, AtStopCheck}; }
  /// The kind the file is read as; Other, the default, takes it from the
  /// name (PictureKindOf). A caller that knows better gives it: a name that
  /// is not the window's (".jpeg"), a stream whose kind its bytes told.
  PictureKind Kind = PictureKind::Other;
};

/// A picture as read, with what of its file's metadata travels with it.
struct Photo {
  WorkingBitmap Picture;
  /// The blocks to write with the picture, ready as they are (see LoadPhoto).
  PhotoMetadata Metadata;
  /// The orientation that was undone; TopLeft when nothing was turned.
  Orientation Turned = Orientation::TopLeft;
  /// What the reader filled in (see LoadPicture).
  ReadGaps Gaps;
};

/// Reads a picture file as LoadPicture does; for JPEG and PNG files also:
///
/// - With `reading.TurnUpright`, a sound EXIF block (InspectExif) whose
///   orientation is 2 to 8 turns or mirrors the picture upright right after
///   decoding (TurnUpright: a quarter turn needs one extra copy of the
///   pixels for a moment). `check` sees the shape as it will be upright (a
///   PNG file's chunks are all read before its image data are decoded).
/// - With `reading.KeepMetadata`, Metadata holds what is to be written with
///   the picture: the EXIF block rewritten (RewriteExif: no thumbnail, the
///   picture's size, orientation 1 when it was turned), the XMP packet
///   (RewriteXmp), and an ICC profile only when it describes red, green and
///   blue samples as the picture holds them: an RGB profile, not from a PNG
///   file whose gAMA chunk already changed the samples. A CMYK JPEG's profile
///   converts its colours and is never kept. Damaged blocks are left out.
///
/// TIFF and WebP files are turned upright by their Orientation tag or EXIF
/// block the same way; a HEIF file by its own rotation and mirroring, which
/// libheif applies (never by its EXIF block, whose orientation is then set
/// to 1), and not at all without `reading.TurnUpright`. Their pictures are
/// read as rows (OpenPhotoRows) gathered into one.
///
/// BMP files have none of these. Errors are as for LoadPicture; metadata
/// never cause one.
Photo LoadPhoto(const QString& path, const PhotoReading& reading, const ShapeCheck& check = {});

/// How a JPEG destination's chroma is sampled.
enum class JpegSampling {
  Halved,  ///< 4:2:0, the window's files
  Full,    ///< 4:4:4: thin coloured lines stay crisp, the file grows
};

/// How SavePicture writes. The defaults are the window's files exactly.
struct SaveOptions {
  /// The kind written; Other means the kind the destination's name gives.
  PictureKind Kind = PictureKind::Other;
  int JpegQuality = 100;  ///< 1-100 (values outside are clamped)
  /// A WebP destination: 0 lossless, else lossy at this quality (1-100).
  int WebpQuality = 0;
  JpegSampling Sampling = JpegSampling::Halved;
  /// Most memory a destination written whole may take, in bytes: a WebP
  /// file, which libwebp encodes from the whole picture (see
  /// CheckWebpDestination). A picture beyond it is refused before the file
  /// exists, with MemoryBudgetError.
  std::uint64_t MemoryBudget = ImageLimits::default_memory_budget_bytes;
  /// Asks the writing to end: an encoder that holds the picture (WebP)
  /// checks it while it encodes and then throws RunStopped; nothing is
  /// written and the destination stays as it was.
  std::stop_token Stop = {};
  /// As PhotoReading::AtStopCheck, for that encoder.
  std::function<void()> AtStopCheck = {};

  StopCheck Stopping() const { return StopCheck{Stop, AtStopCheck}; }
};

/// The kind SavePicture writes for `path` with `options`.
inline PictureKind DestinationKind(const QString& path, const SaveOptions& options) {
  return options.Kind != PictureKind::Other ? options.Kind : PictureKindOf(path);
}

/// Writes `bitmap` to `path` atomically, the writer chosen by the extension
/// unless `options` name the kind; a JPEG at the options' quality and
/// sampling (by default quality 100, 4:2:0). Consumes the bitmap: the
/// encoders take its buffer over, so at no time do two full copies of the
/// pixels exist. Throws ImageFormatError for a name of no known kind (before
/// anything is written) and ImageFileError when the file cannot be written.
void SavePicture(WorkingBitmap&& bitmap, const QString& path, const SaveOptions& options = {});

/// As SavePicture, writing `metadata` as they are into a JPEG file (APP1
/// EXIF and XMP, APP2 ICC markers) or a PNG file (eXIf, iTXt, iCCP chunks);
/// a BMP file carries none. Empty metadata give exactly SavePicture's file.
void SavePhoto(WorkingBitmap&& bitmap, const QString& path, const PhotoMetadata& metadata,
               const SaveOptions& options = {});

/// A picture file opened to be read row by row, top row first.
struct PhotoRows {
  /// The rows: straight from the file where its format allows (JPEG, PNG
  /// that is not interlaced, BMP, whose run-length codes are expanded line
  /// by line), otherwise from the picture held whole (an interlaced PNG
  /// inside its source, a photo turned upright).
  std::unique_ptr<RowSource> Rows;
  /// The blocks to write with the picture, exactly as LoadPhoto gives them.
  PhotoMetadata Metadata;
  /// Bytes the rows hold while the whole picture is read from them (a
  /// picture held to be turned upright): LoadPhoto counts them beside it.
  std::uint64_t HeldBesideWhole = 0;
};

/// Opens `path` to be read as rows that are exactly LoadPhoto's picture, row
/// for row, with the same format attributes, metadata and gaps, and the same
/// errors (some only as the rows or Finish reach the data that cause them).
/// `check` sees the picture's shape, upright, before any pixel is decoded.
/// A name of no known kind gives an empty picture of no rows.
PhotoRows OpenPhotoRows(const QString& path, const PhotoReading& reading, const ShapeCheck& check = {});

/// A picture file opened to be looked at, not framed and saved.
struct PictureRowsForView {
  /// The picture upright, at full size (exactly OpenPhotoRows' rows) or
  /// reduced by its decoder (24 bits, top row first).
  std::unique_ptr<RowSource> Rows;
  QSize FileSize;         ///< the picture's size upright at full size
  bool FullSize = false;  ///< Rows are OpenPhotoRows' rows
};

/// Opens `path` to be shown fitted into `box` (FittedSize): a JPEG through
/// libjpeg's reduced decoding, at the smallest number of eighths of its size
/// that still covers the fitted size; a JPEG that needs its full size or
/// holds inks (CMYK), and every other kind, as OpenPhotoRows opens them
/// (turned upright, no metadata kept, the default memory budget). `stop`
/// reaches the reading (PhotoReading::Stop). The same errors as
/// OpenPhotoRows; a name of no known kind gives an empty picture.
PictureRowsForView OpenPictureRowsForView(const QString& path, QSize box, std::stop_token stop = {});

/// A sink that writes rows in `format` to `path` as SavePhoto writes the
/// whole picture, byte for byte: the kind from `options` or the name, the
/// metadata into JPEG and PNG files. Throws before any file exists when the
/// kind is unknown (SavePhoto's ImageFormatError) or the picture cannot be a
/// file of that kind (a BMP beyond 4 GiB, a JPEG side beyond 65500 pixels).
std::unique_ptr<RowSink> CreatePhotoSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata,
                                         const SaveOptions& options = {});

}  // namespace velmora
