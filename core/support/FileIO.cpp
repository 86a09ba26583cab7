#include "core/support/FileIO.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace velmora {

void OpenForReading(QFile& file, const QString& path, QIODevice::OpenMode mode) {
  if (QFileInfo(path).isDir()) throw ImageIoError(path, InLanguage("är en mapp, inte en fil", "is a folder, not a file"));
  file.setFileName(path);
  if (!file.open(QIODevice::ReadOnly | mode))
    throw ImageIoError(path, InLanguage("kan inte öppnas för läsning (%1)", "cannot be opened for reading (%1)").arg(file.errorString()));
}

ImageIoError CannotReadError(const QString& path, const QString& why) {
  return ImageIoError(path, InLanguage("kan inte läsas (%1)", "cannot be read (%1)").arg(why));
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
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw ImageIoError(path, InLanguage("kan inte skapas (%1)", "cannot be created (%1)").arg(file.errorString()));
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
  // Unbuffered: this class buffers itself and must hear of every failing
  // write when it happens, which QFileDevice's own buffer would delay.
  if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    throw ImageIoError(path, InLanguage("kan inte skapas (%1)", "cannot be created (%1)").arg(file_->errorString()));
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
}

void WriteFileAtomically(const QString& path, std::span<const std::uint8_t> data) {
  WriteFileAtomically(path, [&](const auto& sink) { sink(data); });
}

}  // namespace velmora
