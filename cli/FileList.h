#pragma once
// Source names from a list (--files-from): a file, or standard input for
// "-". The names are data: they are only ever opened as files, never handed
// to a shell.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace velmora::cli {

/// The most bytes a list may hold: millions of names, and a bound for an
/// endless input.
inline constexpr std::uint64_t kMaxListBytes = std::uint64_t{256} << 20;

struct FileList {
  QStringList names;
  QString error;  ///< why the list could not be read, in the run's language; empty when it was
};

/// Reads the names in `from` ("-": standard input). With `nulSeparated` the
/// names end at NUL bytes (find -print0, xargs -0), else at line ends (a
/// carriage return before the line feed is dropped, for lists made on
/// Windows). Empty names are skipped. Names are bytes, decoded without loss
/// (DecodeName): one that is not UTF-8 is kept apart, never made another.
FileList ReadFileList(const QString& from, bool nulSeparated);

}  // namespace velmora::cli
