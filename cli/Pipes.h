#pragma once
// Pictures through pipes. The core reads and writes files, so standard input
// is spooled to a private temporary file first, and a picture for standard
// output is framed into one and then copied out.

#include "core/imagefiles/PictureFiles.h"
#include "core/support/CheckedMath.h"

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::cli {

/// A private folder for the run's temporary files (mode 0700, a name no
/// other user can predict), made on first use and removed with everything in
/// it when the object goes.
class Workspace {
public:
  Workspace() = default;
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  /// The path of `name` inside the folder; empty when the folder cannot be
  /// made (`Error()` says why).
  QString Path(const QString& name);
  QString Error() const { return error_; }

  /// Keeps `file` open as long as the workspace: a spool whose name was
  /// removed right after it was made is reached through its descriptor.
  void Keep(std::unique_ptr<QFile> file) { open_.push_back(std::move(file)); }

private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString error_;
  std::vector<std::unique_ptr<QFile>> open_;
};

/// The kind of picture whose file starts with `head`: the JPEG (FF D8 FF),
/// PNG (89 'PNG' CR LF 1A LF) and BMP ('BM') signatures; Other for
/// anything else, a head too short for its signature included.
PictureKind KindFromSignature(QByteArrayView head);

/// The most bytes of standard input that are spooled: what the readers take
/// of a file at most.
inline constexpr std::uint64_t kMaxSpoolBytes = ImageLimits::max_incl_file_bytes;

struct Spooled {
  int status = 0;  ///< 0, or the exit status when spooling failed
  QString path;    ///< the file holding standard input, named for its kind
  QString error;   ///< why it failed, in the run's language
};

/// Copies standard input into `work`, named after the kind its first bytes
/// show. Where /proc is there, the copy's name is removed right after it is
/// made and becomes a link to its descriptor, so that not even a run killed
/// outright leaves the copy behind. Refuses (status 2) an empty input and one of no known kind before
/// anything is written; fails (status 1) when reading or writing fails, the
/// input goes on beyond kMaxSpoolBytes, or standard input was closed.
Spooled SpoolStandardInput(Workspace& work);

/// The same for a named pipe, socket or device given as a source (a FIFO,
/// /dev/stdin): read as standard input is, named `shown` in messages, as
/// source-`index` in `work`.
Spooled SpoolSpecialFile(Workspace& work, const QString& path, const QString& shown, int index);

/// Whether `path` (through links) is a pipe, a socket or a character device:
/// a source that is read once, as standard input is.
bool IsStreamFile(const QString& path);

/// Gives standard input, output and error that were closed when the program
/// started /dev/null in their place, before anything else can open a file
/// that would take their numbers (and be read or written as one of them).
/// Call first in main; StandardStreamWasClosed tells which were.
void KeepStandardStreamsOpen();
bool StandardStreamWasClosed(int fd);

/// "standard input: is closed" and the like, for a closed standard stream.
QString ClosedStreamMessage(int fd);

/// Copies the file at `path` to standard output. False, with `error` in the
/// run's language, when it cannot be read or standard output takes no more
/// (a closed pipe: EPIPE, since SIGPIPE is ignored).
bool CopyToStandardOutput(const QString& path, QString& error);

/// How the run's messages name standard input and standard output.
QString StandardInputName();
QString StandardOutputName();

}  // namespace velmora::cli
