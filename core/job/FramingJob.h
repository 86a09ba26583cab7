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

/// RunFramingJob with the destination written as `save` says: its kind (when
/// given, instead of the one its name gives), the JPEG quality and sampling.
/// With default options it is RunFramingJob, byte for byte.
FramingResult RunFramingJobWith(const QString& source, const QString& destination, const FrameSettings& settings,
                                const ProgressCallback& progress, const SaveOptions& save);

}  // namespace velmora
