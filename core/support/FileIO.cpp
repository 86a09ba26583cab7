#include "core/support/FileIO.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

void CheckReplaceable(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return;
  // A device, a named pipe or a socket would be replaced by a regular file
  // (/dev/null for everyone, when run as root), and a pipe's reader would get nothing.
  throw ImageIoError(path, InLanguage("är ingen vanlig fil (en enhet, ett rör eller en socket) och ersätts inte",
                                      "is not a regular file (a device, pipe or socket) and is not replaced"));
}

void KeepOwnerAndMode(QSaveFile& file, const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const int fd = file.handle();
  if (fd < 0) return;
  mode_t mode = st.st_mode & 07777;
  struct stat mine {};
  if (::fstat(fd, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid)) {
    // The owner only the administrator may give; the group an owner may give
    // when a member of it. What cannot be kept is left as the system makes it,
    // and the set-user and set-group bits go with a changed owner.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
      mode &= ~static_cast<mode_t>(S_ISUID);
      if (::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) mode &= ~static_cast<mode_t>(S_ISGID);
    }
  }
  ::fchmod(fd, mode);
}

void SyncFolderOf(const QString& path) {
  // The rename that put the file in place is an entry of its folder: only a
  // sync of that folder makes it survive a power failure. A link is replaced
  // in its target's folder.
  const QString target = QFileInfo(path).canonicalFilePath();
  const QString folder = QFileInfo(target.isEmpty() ? path : target).absolutePath();
  const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a folder that cannot be opened for reading cannot be synced either
  const int rc = ::fsync(fd);
  const int why = errno;
  ::close(fd);
  // File systems that cannot sync a folder say so with EINVAL; anything else
  // means the new entry may not be on the disk.
  if (rc != 0 && why != EINVAL && why != EROFS)
    throw ImageIoError(path, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)").arg(SystemError(why)));
}

void OpenForReading(QFile& file, const QString& path, QIODevice::OpenMode mode) {
  if (QFileInfo(path).isDir()) throw ImageIoError(path, InLanguage("är en mapp, inte en fil", "is a folder, not a file"));
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly | mode))
    throw ImageIoError(path, InLanguage("kan inte öppnas för läsning (%1)", "cannot be opened for reading (%1)").arg(file.errorString()));
}

ImageIoError CannotReadError(const QString& path, const QString& why) {
  return ImageIoError(path, InLanguage("kan inte läsas (%1)", "cannot be read (%1)").arg(why));
}

ImageIoError ShrankError(const QString& path) {
  return ImageIoError(path, InLanguage("blev kortare medan den lästes (ändrad av ett annat program?)",
                                       "became shorter while it was being read (changed by another program?)"));
}

QByteArray ReadWholeFile(const QString& path) {
  QFile file;
  OpenForReading(file, path);
  const qint64 size = file.size();
  if (size < 0 || static_cast<std::uint64_t>(size) > ImageLimits::max_incl_file_bytes)
    throw ImageIoError(path, InLanguage("är för stor för att läsas", "is too large to read"));
  QByteArray data;
  data.resize(static_cast<qsizetype>(size));
  qint64 done = 0;
  while (done < size) {
    const qint64 got = file.read(data.data() + done, size - done);
    if (got < 0) ThrowCannotRead(path, file.errorString());
    if (got == 0) break;  // the file shrank while we read it: keep what is there
    done += got;
  }
  data.truncate(static_cast<qsizetype>(done));
  return data;
}

void WriteFileAtomically(const QString& path,
                         const std::function<void(const std::function<void(std::span<const std::uint8_t>)>&)>& produce) {
  CheckReplaceable(path);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw ImageIoError(path, InLanguage("kan inte skapas (%1)", "cannot be created (%1)").arg(file.errorString()));
  KeepOwnerAndMode(file, path);
  bool failed = false;
  produce([&](std::span<const std::uint8_t> bytes) {
    if (failed || bytes.empty()) return;
    const char* p = reinterpret_cast<const char*>(bytes.data());
    qint64 left = static_cast<qint64>(bytes.size());
    while (left > 0) {
      const qint64 put = file.write(p, left);
      if (put <= 0) { failed = true; return; }
      p += put;
      left -= put;
    }
  });
  if (failed) {
    const QString why = file.errorString();
    file.cancelWriting();
    throw ImageIoError(path, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)").arg(why));
  }
  if (!CommitWhole(file))
    throw ImageIoError(path, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)").arg(file.errorString()));
  SyncFolderOf(path);
}

bool CommitWhole(QSaveFile& file) {
  // QSaveFile keeps the last bytes in its buffer until commit(), and Qt 6.4's
  // commit() puts the temporary file in place even when that final write
  // fails (a full disk): flushing first is the only way to hear of it.
  if (!file.flush()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

namespace {

constexpr std::size_t kWriterBufferBytes = std::size_t{256} << 10;

}  // namespace

AtomicFileWriter::AtomicFileWriter(const QString& path) : path_(path), file_(std::make_unique<QSaveFile>(path)) {
  CheckReplaceable(path);
  // Unbuffered: this class buffers itself and must hear of every failing
  // write when it happens, which QFileDevice's own buffer would delay.
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    throw ImageIoError(path, InLanguage("kan inte skapas (%1)", "cannot be created (%1)").arg(file_->errorString()));
  KeepOwnerAndMode(*file_, path);
  buffer_.reserve(kWriterBufferBytes);
}

AtomicFileWriter::~AtomicFileWriter() {
  if (!committed_ && file_->isOpen()) file_->cancelWriting();
}

void AtomicFileWriter::FailWrite() {
  const QString why = file_->errorString();
  file_->cancelWriting();
  throw ImageIoError(path_, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)").arg(why));
}

void AtomicFileWriter::PutAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!file_->seek(static_cast<qint64>(offset))) FailWrite();
  const char* p = reinterpret_cast<const char*>(bytes.data());
  qint64 left = static_cast<qint64>(bytes.size());
  while (left > 0) {
    const qint64 put = file_->write(p, left);
    if (put <= 0) FailWrite();
    p += put;
    left -= put;
  }
}

void AtomicFileWriter::Flush() {
  if (buffer_.empty()) return;
  PutAt(appendAt_ - buffer_.size(), buffer_);
  buffer_.clear();
}

void AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) {
  if (!file_->isOpen()) FailWrite();
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kWriterBufferBytes - buffer_.size());
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    appendAt_ += n;
    bytes = bytes.subspan(n);
    if (buffer_.size() == kWriterBufferBytes) Flush();
  }
}

void AtomicFileWriter::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!file_->isOpen()) FailWrite();
  Flush();
  PutAt(offset, bytes);
}

void AtomicFileWriter::Commit() {
  if (!file_->isOpen()) FailWrite();
  Flush();
  if (!CommitWhole(*file_))
    throw ImageIoError(path_, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)").arg(file_->errorString()));
  committed_ = true;
  SyncFolderOf(path_);
}

void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> data) {
  WriteFileAtomically(path, [&](const auto& sink) { sink(data); });
}

}  // namespace velmora
