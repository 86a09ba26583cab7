#pragma once
// The picture files the program reads and writes, behind one door: the table
// of kinds and their extensions, and loading and saving a picture of any of
// them. Everything above this folder asks here instead of naming a codec.

#include "core/bitmap/BmpFile.h"
#include "core/bitmap/WorkingBitmap.h"

#include <QLatin1StringView>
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
  JpegSampling Sampling = JpegSampling::Halved;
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

}  // namespace velmora
