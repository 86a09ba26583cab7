#pragma once
// The framing job: one source picture file in, one framed picture file out.

#include "core/framing/FrameRenderer.h"
#include "core/imagefiles/PictureFiles.h"

#include <QString>

namespace velmora {

enum class FramingStatus {
  Framed,    ///< the destination file was written
  TooSmall,  ///< the picture cannot hold the frame; nothing was written
};

struct FramingResult {
  FramingStatus Status = FramingStatus::TooSmall;
  /// Seconds the run took, as ElapsedSecondsText gives them; empty for TooSmall.
  QString ElapsedText;
  /// For Framed: what the source's reader filled in because the file did not
  /// hold it (a JPEG or BMP file cut short, damaged JPEG data). The picture
  /// was framed and written all the same.
  ReadGaps SourceGaps;
};

/// The picture holds the frame: at least twice the ring count wide and high.
/// A run on a smaller picture ends as TooSmall.
bool FrameFits(std::int64_t width, std::int64_t height, const FrameSettings& settings);

/// What a run does with a photo's orientation and metadata. The defaults are
/// the window's: photos come out upright and keep their metadata.
struct FramingOptions {
  /// Turn a JPEG or PNG source upright by its EXIF orientation before the
  /// size check and the frame, so that the frame lies along the edges and
  /// the lit corner where the viewer sees them; the file written says
  /// orientation 1. Off: the frame goes on the stored rows and the
  /// orientation is written as the source had it.
  bool TurnUpright = true;
  /// Write the source's EXIF (without its thumbnail), XMP and RGB colour
  /// profile into a JPEG or PNG destination. Off: no metadata at all, for
  /// sharing without the camera's data or the location.
  bool KeepMetadata = true;
  /// How the destination is written (kind, JPEG quality and sampling).
  SaveOptions Save;
};

/// Loads `source` (reader chosen by its extension), refuses a picture smaller
/// than twice the ring count in either direction (TooSmall: no progress, no
/// file), renders the frame with `progress`, writes `destination` (writer
/// chosen by its extension; JPEG at quality 100) and measures the time.
///
/// The source is read completely and closed before anything is written, and
/// the destination is replaced atomically, so source and destination may be
/// the same file and a failed run never leaves a half-written picture.
/// Errors (ImageFileError, std::bad_alloc, anything the callback throws) pass
/// through untouched. A source of another kind loads as an empty picture and
/// gives TooSmall; a destination of another kind raises ImageFormatError
/// after rendering, before anything is written.
///
/// A picture that a BMP destination cannot hold (a file beyond 4 GiB) is
/// refused from the source's header, before its pixels are decoded, with the
/// ImageFormatError that writing it would raise. The header tells the
/// decoded depth for every source but a PNG palette picture with
/// transparency, which writing still refuses.
FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress);

/// RunFramingJob with `options` for the photo's orientation and metadata and
/// for how the destination is written: its kind (when given, instead of the
/// one its name gives), the JPEG quality and sampling (RunFramingJob uses
/// FramingOptions{}). A source without EXIF, XMP or ICC metadata gives the
/// same file whatever the photo options; with default options it is
/// RunFramingJob, byte for byte.
FramingResult RunFramingJobWith(const QString& source, const QString& destination, const FrameSettings& settings,
                                const ProgressCallback& progress, const FramingOptions& options);

}  // namespace velmora
