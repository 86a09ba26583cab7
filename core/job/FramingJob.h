#pragma once
// The framing job: one source picture file in, one framed picture file out.

#include "core/framing/FrameRenderer.h"
#include "core/imagefiles/PictureFiles.h"

#include <QString>

#include <stop_token>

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
  /// The kind the source is read as; Other, the default, takes it from its
  /// name (see PhotoReading::Kind).
  PictureKind SourceKind = PictureKind::Other;
  /// Most memory that a source held whole may take, in bytes (see
  /// PhotoReading::MemoryBudget): an interlaced PNG, a photo turned upright,
  /// a multi-scan JPEG's coefficients. Streamed rows do not count.
  std::uint64_t MemoryBudget = ImageLimits::default_memory_budget_bytes;
  /// Called on the calling thread at least every 50 ms or so while the run
  /// goes on (between bands, and while it waits for the decoding thread), so
  /// that a window can handle its pending messages. May throw; the run then
  /// ends at once, as for the progress callback.
  std::function<void()> Heartbeat = {};
  /// Asks a run to end: once a stop is requested the run throws RunStopped
  /// within a band or a heartbeat interval, writes nothing and leaves an
  /// existing destination as it was. May be requested from any thread.
  ///
  /// Inside, the run has one stop of its own, requested by this one, by a
  /// heartbeat or callback that throws and by a failure of either thread;
  /// the source's reader (PhotoReading::Stop) and the destination's writer
  /// (SaveOptions::Stop) see that one, so a picture that is decoded or
  /// encoded whole ends within a step of its decoding too, not only between
  /// bands.
  std::stop_token Stop = {};
  /// Rows per band handed between the threads; 0, the default, makes bands
  /// of about a megabyte. The file written is the same whatever the bands;
  /// tests make them small to cut small pictures into many.
  int BandRows = 0;
  /// Decode, frame, encode and write in turn on the calling thread, instead
  /// of decoding on a thread of its own beside the writing one: for a batch
  /// that already runs one job per core, where two busy threads a job would
  /// only make the cores take turns. The heartbeat is then called between
  /// bands. The file written is the same; a PNG file's deflate still runs on
  /// the shared worker threads.
  bool OneThread = false;
  /// Opens the source as rows; empty: OpenPhotoRows. A caller may put a
  /// source of its own in the file's place (rows from memory, or a source
  /// that counts what it is asked for); it gets the reading the run uses,
  /// its stop included.
  std::function<PhotoRows(const QString& source, const PhotoReading& reading, const ShapeCheck& check)> OpenRows = {};
};

/// Frames the picture of `source` (reader chosen by its extension) into
/// `destination` (writer chosen by its extension; JPEG at quality 100), with
/// the frame put into each band of rows as it goes by: one thread decodes
/// and frames while another encodes and writes, with a few bands of about a
/// megabyte between them, and the calling thread reports progress and gives
/// the heartbeat its turn, so a picture of any size passes through in
/// a few megabytes when its format lets rows be read in order (JPEG, PNG that
/// is not interlaced, uncompressed BMP); other files, and photos turned
/// upright, are held whole once. Every byte written is what framing the
/// whole picture gives.
///
/// A picture smaller than twice the ring count in either direction is read
/// to its end (so a damaged one fails as such) and gives TooSmall: no
/// progress, no file. Otherwise `progress` hears 0 when the destination is
/// made, 25, 50 and 75 as that share of the rows is written, and 100 when the
/// file is complete and in place; all callbacks run on the calling thread,
/// and the file takes its place only after the last of them before 100
/// returned, so a callback that throws leaves nothing written.
///
/// The destination is written to a temporary file that replaces it only when
/// complete, after the source has been read to its end, so source and
/// destination may be the same file, and a run that fails (a file damaged
/// halfway, a full disk, an exception from a callback) leaves no destination
/// and no temporary file. Errors (ImageFileError, std::bad_alloc, anything a
/// callback throws) pass through untouched, from either thread; a write that
/// fails ends the run at once. A source of another kind reads as an empty
/// picture and gives TooSmall; a destination of another kind raises
/// ImageFormatError before anything is decoded or written.
///
/// A picture that a BMP destination cannot hold (a file beyond 4 GiB) is
/// refused from the source's header, before its pixels are decoded, with the
/// ImageFormatError that writing it would raise.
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
