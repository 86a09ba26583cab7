/*
 * Moves picture bytes between descriptors that can be read or written only once and files the core
 * can open by path. For input, Spool reads the first 12 bytes, picks the kind, copies the rest
 * into a Workspace file and hands the open file to the Workspace, so the returned path holds only
 * as long as that object. For output, a finished file is copied to descriptor 1. Waiting goes
 * through WaitFor, which gives up once a signal has been caught. KeepStandardStreamsOpen has to
 * run before anything opens a file, and the flags it sets are read by later calls.
 */
#include "cli/Pipes.h"

#include "cli/Interruption.h"
#include "core/support/Language.h"
#include "core/support/Text.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::cli {
namespace {

// The caller fills in %1 after the language is chosen, so both texts need the same placeholders.
QString Tr(const char* swedish, const char* english) {
  return IfText(IsSwedish(), QString::fromUtf8(swedish), QString::fromUtf8(english));
}

constexpr std::size_t kChunk = 1 << 20;

// Waits until `fd` is ready for `events` or a signal asked the run to stop
// (looking every tenth of a second); false for the latter.
bool WaitFor(int fd, short events) {
  for (;;) {
    if (Interrupted()) return false;
    pollfd p{fd, events, 0};
    // The handled signals are blocked in this thread and do not break the poll; the 100 ms limit
    // is what brings the loop back to look at Interrupted(). A hang-up counts as ready too, and
    // the read or write that follows reports it.
    const int n = ::poll(&p, 1, 100);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;  // ready, or the read or write says why not
  }
}

// read(2) that goes on after a signal; -1 only for a real error, and 0 when
// a signal asked the run to stop.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    if (!WaitFor(fd, POLLIN)) return 0;
    const ssize_t got = ::read(fd, buffer, size);
    // EAGAIN can come from a descriptor that was handed over in non-blocking mode; the loop then
    // goes back to waiting.
    if (got >= 0 || (errno != EINTR && errno != EAGAIN)) return got;
  }
}

// Reads until `size` bytes or the end of the input.
ssize_t ReadFully(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  // A pipe may give fewer bytes than asked for, such as 3 of the 12 signature bytes, so one read
  // is not enough.
  while (done < size) {
    const ssize_t got = ReadSome(fd, buffer + done, size - done);
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    if (!WaitFor(fd, POLLOUT)) return false;
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    // A write may take only part: if a pipe accepts 65536 bytes of 1048576, the next round starts
    // there with 983040 left.
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Written only by KeepStandardStreamsOpen, which main calls before the first thread starts, so it
// needs no lock.
std::array<bool, 3> closedStreams{};

// Copies the input on `fd` into `work` as `stem`.EXT, EXT the kind its first bytes show.
Spooled Spool(Workspace& work, int fd, const QString& name, const QString& stem) {
  const auto failed = [&](int status, const QString& why) { return Spooled{status, QString(), name + QStringLiteral(": ") + why}; };

  std::vector<char> buffer(kChunk);
  // Enough for the longest signature; a picture is far longer than that.
  const ssize_t head = ReadFully(fd, buffer.data(), 12);
  if (head < 0) return failed(1, Tr("kan inte läsas (%1)", "cannot be read (%1)").arg(SystemError(errno)));
  if (head == 0) return failed(2, Tr("är tom; ingen bild att rama in", "is empty; there is no picture to frame"));
  const PictureKind kind = KindFromSignature(QByteArrayView(buffer.data(), head));
  if (kind == PictureKind::Other)
    return failed(2, Tr("börjar inte som en JPEG-, PNG-, BMP-, HEIF-, AVIF-, WebP- eller TIFF-bild",
                        "does not start like a JPEG, PNG, BMP, HEIF, AVIF, WebP or TIFF picture"));

  // The callers pass a spooled source on without a kind, so the extension has to tell the core.
  QString extension;
  for (const PictureKindInfo& k : PictureKinds())
    if (k.Kind == kind) extension = QString(k.Extension).toLower();
  const QString path = work.Path(stem + QStringLiteral(".") + extension);
  if (path.isEmpty())
    return failed(1, Tr("ingen tillfällig mapp (%1)", "no temporary folder (%1)").arg(work.Error()));
  auto spool = std::make_unique<QFile>(path);
  QFile& file = *spool;
  // NewOnly refuses a name that already exists, so each spool in one workspace needs its own stem.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
    return failed(1, Tr("kan inte sparas tillfälligt (%1)", "cannot be kept in a temporary file (%1)").arg(file.errorString()));
  // The name goes at once; a link to the open descriptor takes its place,
  // and the readers open the copy through it.
  const QByteArray proc = "/proc/self/fd/" + QByteArray::number(file.handle());
  const QByteArray native = QFile::encodeName(path);
  // Without /proc, or when the name cannot be removed, the plain file simply stays. Only a failed
  // link is an error, since the path would then lead nowhere.
  if (::access(proc.constData(), F_OK) == 0 && ::unlink(native.constData()) == 0 && ::symlink(proc.constData(), native.constData()) != 0)
    return failed(1, Tr("kan inte sparas tillfälligt (%1)", "cannot be kept in a temporary file (%1)").arg(SystemError(errno)));

  std::uint64_t total = 0;
  // The signature bytes have already left the pipe and cannot be read again, so the first round
  // writes them from the buffer.
  ssize_t got = head;
  for (;;) {
    // Counted before the write, so the chunk that crosses the limit is not stored.
    total += static_cast<std::uint64_t>(got);
    if (total > kMaxSpoolBytes)
      return failed(1, Tr("fortsätter bortom %1 MiB, mer än en bildfil får vara",
                          "goes on beyond %1 MiB, more than a picture file may hold")
                           .arg(kMaxSpoolBytes >> 20));
    if (file.write(buffer.data(), got) != got)
      return failed(1, Tr("kan inte sparas tillfälligt (%1)", "cannot be kept in a temporary file (%1)").arg(file.errorString()));
    // The reason is empty because the callers look at Interrupted() before they show it.
    if (Interrupted()) return failed(1, QString());
    got = ReadSome(fd, buffer.data(), buffer.size());
    if (got < 0) return failed(1, Tr("kan inte läsas (%1)", "cannot be read (%1)").arg(SystemError(errno)));
    // Zero also comes back when a signal arrived during the read, and the copy is then incomplete.
    // Callers must check Interrupted() before using the path, as RunSingle and RunBatch do.
    if (got == 0) break;
  }
  // QFile buffers what it is given, so a full disk may show only here, and a reader opening the
  // path would miss bytes still held back.
  if (!file.flush())
    return failed(1, Tr("kan inte sparas tillfälligt (%1)", "cannot be kept in a temporary file (%1)").arg(file.errorString()));
  // Closing the file here would free the unnamed copy and leave the link pointing at a descriptor
  // number that another file could take.
  work.Keep(std::move(spool));
  return {0, path, QString()};
}

}  // namespace

void KeepStandardStreamsOpen() {
  // Going upward matters: with 0 and 2 closed, 0 is filled first, so the next open yields 2.
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) ::close(opened);
    closedStreams[static_cast<std::size_t>(fd)] = true;
  }
}

// Without this flag, /dev/null in place of standard input would pass for an empty input, and a
// picture written to it would vanish without an error.
bool StandardStreamWasClosed(int fd) { return fd >= 0 && fd < 3 && closedStreams[static_cast<std::size_t>(fd)]; }

QString ClosedStreamMessage(int fd) {
  const QString name = fd == 0 ? StandardInputName() : StandardOutputName();
  return name + QStringLiteral(": ") + Tr("är stängd", "is closed");
}

bool IsStreamFile(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

// The folder itself is removed after this body, when dir_ is destroyed, so its path is still there
// to be forgotten.
Workspace::~Workspace() {
  open_.clear();
  if (dir_ && dir_->isValid()) ForgetTemporaryFolder(dir_->path());
}

QString Workspace::Path(const QString& name) {
  // A folder that could not be made is not tried again: dir_ stays set, and later calls return an
  // empty path with the first error kept.
  if (!dir_) {
    dir_ = std::make_unique<QTemporaryDir>();
    if (!dir_->isValid()) error_ = dir_->errorString();
    else RegisterTemporaryFolder(dir_->path());
  }
  return dir_->isValid() ? dir_->filePath(name) : QString();
}

PictureKind KindFromSignature(QByteArrayView head) {
  if (head.startsWith("\xFF\xD8\xFF")) return PictureKind::Jpg;
  if (head.startsWith("\x89PNG\r\n\x1A\n")) return PictureKind::Png;
  if (head.startsWith("BM")) return PictureKind::Bmp;
  // The lengths are given because a NUL in the literal would otherwise end the view early. II and
  // MM are the two byte orders; + in place of * marks BigTIFF.
  if (head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4)) ||
      head.startsWith(QByteArrayView("II+\0", 4)) || head.startsWith(QByteArrayView("MM\0+", 4)))
    return PictureKind::Tiff;
  // Bytes 4 to 7 hold a size that differs between files, so they are skipped. The length test
  // comes first because sliced needs its range to exist.
  if (head.size() >= 12 && head.startsWith("RIFF") && head.sliced(8, 4) == "WEBP") return PictureKind::Webp;
  if (head.size() >= 12 && head.sliced(4, 4) == "ftyp") {
    // The major brand: AVIF's own, or one of HEIF's (both go to libheif).
    const QByteArrayView brand = head.sliced(8, 4);
    if (brand == "avif" || brand == "avis") return PictureKind::Avif;
    for (const char* b : {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"})
      if (brand == b) return PictureKind::Heif;
  }
  return PictureKind::Other;
}

QString StandardInputName() { return Tr("standard in", "standard input"); }
QString StandardOutputName() { return Tr("standard ut", "standard output"); }

Spooled SpoolStandardInput(Workspace& work) {
  if (StandardStreamWasClosed(STDIN_FILENO)) return {1, QString(), ClosedStreamMessage(STDIN_FILENO)};
  return Spool(work, STDIN_FILENO, StandardInputName(), QStringLiteral("standard-input"));
}

Spooled SpoolSpecialFile(Workspace& work, const QString& path, const QString& shown, int index) {
  // Opening a FIFO waits until a writer opens it, which the stop token cannot cut short; the
  // signal thread's grace period ends such a run.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {1, QString(),
            shown + QStringLiteral(": ") + Tr("kan inte öppnas för läsning (%1)", "cannot be opened for reading (%1)").arg(SystemError(errno))};
  if (::isatty(fd)) {
    ::close(fd);
    return {2, QString(),
            shown + QStringLiteral(": ") + Tr("läser ingen bild från en terminal", "will not read a picture from a terminal")};
  }
  Spooled spooled = Spool(work, fd, shown, QStringLiteral("source-%1").arg(index));
  ::close(fd);
  return spooled;
}

bool CopyToStandardOutput(const QString& path, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = path + QStringLiteral(": ") + file.errorString();
    return false;
  }
  std::vector<char> buffer(kChunk);
  for (;;) {
    const qint64 got = file.read(buffer.data(), static_cast<qint64>(buffer.size()));
    if (got < 0) {
      error = path + QStringLiteral(": ") + file.errorString();
      return false;
    }
    if (got == 0) return true;
    // `error` is left as it was here; RunSingle asks Interrupted() before showing it.
    if (Interrupted()) return false;
    if (!WriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(got))) {
      // Saved at once, since building the message can change errno.
      const int why = errno;
      error = StandardOutputName() + QStringLiteral(": ") +
              (why == EPIPE ? Tr("läsaren har stängt röret", "the reader closed the pipe") : SystemError(why));
      return false;
    }
  }
}

}  // namespace velmora::cli
