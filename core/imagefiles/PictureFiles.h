#pragma once
// The picture files the program reads and writes, behind one door: the table
// of kinds and their extensions, and loading and saving a picture of any of
// them. Everything above this folder asks here instead of naming a codec.

#include "core/bitmap/BmpFile.h"
#include "core/bitmap/WorkingBitmap.h"

#include <QLatin1StringView>
#include <QSize>
#include <QString>

#include <functional>
#include <span>

namespace velmora {

enum class PictureKind { Jpg, Png, Bmp, Other };

/// One kind of picture file: a name is of this kind when it ends in "." and
/// `Extension`, in any letter case (".jpeg" is not JPG).
struct PictureKindInfo {
  PictureKind Kind;
  QLatin1StringView Extension;  ///< upper case, without the dot: "JPG"
};

/// JPG, PNG and BMP, in the order the program offers them (file-dialog
/// filters 1, 2 and 3; the formats message).
std::span<const PictureKindInfo> PictureKinds();

/// The kind a path names, decided by its extension alone.
PictureKind PictureKindOf(const QString& path);

/// The name ends in one of the kinds' extensions.
inline bool HasSupportedExtension(const QString& fileName) { return PictureKindOf(fileName) != PictureKind::Other; }

/// The size and depth of the picture a file becomes, as its header tells them.
using PictureShape = BmpPictureShape;

/// Called with the picture's shape once its header is read and before its
/// pixels are decoded; throws to refuse the picture. It is not called when the
/// header alone does not tell the decoded depth (a PNG palette picture may
/// become 32 bits through its transparency, a PNG of up to 24 bits always
/// fits), nor for a file whose header loading refuses anyway.
using ShapeCheck = std::function<void(const PictureShape&)>;

/// Reads the picture file at `path`, the reader chosen by its extension. A
/// name of no known kind reads nothing and gives an empty picture. Throws
/// ImageFileError naming the file when it cannot be read or decoded, and
/// whatever `check` throws. `gaps`, when given, learns what the reader filled
/// in because the file did not hold it (a JPEG or BMP file cut short, damaged
/// JPEG data); the picture comes out whole all the same.
WorkingBitmap LoadPicture(const QString& path, const ShapeCheck& check = {}, ReadGaps* gaps = nullptr);

/// A picture read for looking at it, not for framing and saving.
struct PictureForView {
  WorkingBitmap Picture;  ///< the picture, at full size or reduced by its decoder
  QSize FileSize;         ///< the picture's size in the file
  bool FullSize = false;  ///< Picture is exactly what LoadPicture gives
};

/// Reads the picture at `path` to be shown fitted into `box` (FittedSize): a
/// JPEG through libjpeg's reduced decoding, at the smallest number of eighths
/// of its size that still covers the fitted size; a JPEG that needs its full
/// size, and every other kind, as LoadPicture reads them. The same errors as
/// LoadPicture; a name of no known kind gives an empty picture.
PictureForView LoadPictureForView(const QString& path, QSize box);

/// Writes `bitmap` to `path` atomically, the writer chosen by the extension;
/// a JPEG at quality 100. Consumes the bitmap: the encoders take its buffer
/// over, so at no time do two full copies of the pixels exist. Throws
/// ImageFormatError for a name of no known kind (before anything is written)
/// and ImageFileError when the file cannot be written.
void SavePicture(WorkingBitmap&& bitmap, const QString& path);

}  // namespace velmora
