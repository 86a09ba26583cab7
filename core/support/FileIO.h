#pragma once
// Whole-file reads and atomic whole-file writes for the picture readers and
// writers.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <span>

class QSaveFile;

namespace velmora {

/// Reads the file at path completely into memory and closes it.
/// Throws ImageIoError when it cannot be opened or read, or is larger than
/// ImageLimits::max_incl_file_bytes.
QByteArray ReadWholeFile(const QString& path);

/// Writes a file through a temporary file in the destination's folder that
/// replaces the destination only once everything is written (QSaveFile), so a
/// failure never leaves a half-written file and never damages the previous
/// content, which may be the picture's own source. `produce` is called once
/// with a sink that appends bytes; it may throw, in which case nothing is
/// replaced. Throws ImageIoError when the file cannot be created or written.
void WriteFileAtomically(const QString& path,
                         const std::function<void(const std::function<void(std::span<const std::uint8_t>)>&)>& produce);

/// Commits a QSaveFile only when every byte written to it has reached the
/// file system; otherwise drops the temporary file, so the destination stays
/// exactly as it was. Returns whether the destination now holds the data;
/// on false, `file.errorString()` says why.
bool CommitWhole(QSaveFile& file);

/// Convenience form for data that is already complete.
void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> data);

}  // namespace velmora
