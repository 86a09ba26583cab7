#pragma once
// Whole-file reads and atomic whole-file writes for the picture readers and
// writers.

#include "core/support/Errors.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class QSaveFile;

namespace velmora {

/// Opens `file` (named `path`) for reading with `mode` added. Throws
/// ImageIoError with the program's words when `path` is a folder or cannot be
/// opened. Every reader opens its file through this.
void OpenForReading(QFile& file, const QString& path, QIODevice::OpenMode mode = {});

/// The ImageIoError of a file that could not be read, with the system's `why`.
ImageIoError CannotReadError(const QString& path, const QString& why);
[[noreturn]] inline void ThrowCannotRead(const QString& path, const QString& why) { throw CannotReadError(path, why); }

/// The ImageIoError of a file that became shorter than it was when it was
/// opened (another program truncated or rewrote it meanwhile).
ImageIoError ShrankError(const QString& path);
[[noreturn]] inline void ThrowShrank(const QString& path) { throw ShrankError(path); }

/// Reads the file at path completely into memory and closes it.
/// Throws ImageIoError when it cannot be opened or read, or is larger than
/// ImageLimits::max_incl_file_bytes.
QByteArray ReadWholeFile(const QString& path);

/// Writes a file through a temporary file in the destination's folder that
/// replaces the destination only once everything is written (QSaveFile),
/// with the replaced file's permission bits (and owner and group where
/// allowed), its folder synced after the rename; a device, pipe or socket is
/// refused (CheckReplaceable). So a
/// failure never leaves a half-written file and never damages the previous
/// content, which may be the picture's own source. `produce` is called once
/// with a sink that appends bytes; it may throw, in which case nothing is
/// replaced. Throws ImageIoError when the file cannot be created or written.
void WriteFileAtomically(const QString& path,
                         const std::function<void(const std::function<void(std::span<const std::uint8_t>)>&)>& produce);

/// Refuses (ImageIoError) a destination that exists, through links, and is
/// not a regular file or a folder: a device, a named pipe or a socket is
/// never replaced by a regular file.
void CheckReplaceable(const QString& path);

/// Gives the temporary file of `file` the permission bits, owner and group
/// of the regular file at `path` that it is to replace, as far as the
/// program may set them (the owner only as the administrator).
void KeepOwnerAndMode(QSaveFile& file, const QString& path);

/// Syncs the folder the file at `path` (through links) is in, so that the
/// rename that put it in place survives a power failure. Throws ImageIoError
/// when the folder's file system reports an error.
void SyncFolderOf(const QString& path);

/// Commits a QSaveFile only when every byte written to it has reached the
/// file system; otherwise drops the temporary file, so the destination stays
/// exactly as it was. Returns whether the destination now holds the data;
/// on false, `file.errorString()` says why.
bool CommitWhole(QSaveFile& file);

/// A file written piece by piece through a temporary file in the
/// destination's folder, which replaces the destination only on Commit. A
/// writer destroyed without Commit (an error, a run ended) removes the
/// temporary file and leaves the destination exactly as it was, so a picture
/// written onto its own source is safe until the last byte is in.
///
/// Every write reaches the file system within 256 KB of buffering, and
/// a failing write (a full disk) throws ImageIoError at once rather than
/// when the file is complete.
class AtomicFileWriter {
public:
  /// Creates the temporary file; throws ImageIoError when it cannot.
  explicit AtomicFileWriter(const QString& path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  /// Appends `bytes` after the last byte written by Write.
  void Write(std::span<const std::uint8_t> bytes);
  /// Writes `bytes` at `offset`, beyond the end if need be (the gap reads
  /// as zeros until it is written), without moving Write's position.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  /// Makes the file the destination. Throws ImageIoError when the data
  /// cannot all be put on disk; the destination is unchanged then.
  void Commit();

  const QString& Path() const noexcept { return path_; }

private:
  void Flush();
  void PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  [[noreturn]] void FailWrite();

  QString path_;
  std::unique_ptr<QSaveFile> file_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t appendAt_ = 0;  // where Write continues
  bool committed_ = false;
};

/// Convenience form for data that is already complete.
void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> data);

}  // namespace velmora
