/*
 * Serves the bytes of a picture by offset, from a file or from memory, behind one interface. The
 * base class builds its other reads on Size and View: Copy runs through Pieces, which calls View
 * until the range is used up. FileBytes answers View from a single buffer, and reads straight into
 * the target for ReadAt and All. SpanBytes hands out parts of memory it does not own, and
 * HeldBytes adds the ownership. Reading a file moves its position and refills the buffer without
 * any lock, so one source must not be read from two threads at once.
 */
#include "core/support/ByteSource.h"

#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmora {

// Ends only because View gives at least one byte each time. With nothing buffered, 600 KiB of a
// file arrive as 256, 256 and 88 KiB. `take` must be done with a piece when it returns, since the
// next View may overwrite it.
void ByteSource::Pieces(std::uint64_t offset, std::uint64_t length,
                        const std::function<bool(std::span<const std::uint8_t>)>& take) {
  while (length > 0) {
    const std::span<const std::uint8_t> piece = View(offset, length);
    if (!take(piece)) return;
    offset += piece.size();
    length -= piece.size();
  }
}

void ByteSource::Copy(std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  Pieces(offset, out.size(), [&](std::span<const std::uint8_t> piece) {
    std::memcpy(out.data() + done, piece.data(), piece.size());
    done += piece.size();
    return true;
  });
}

std::size_t ByteSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  const std::uint64_t size = Size();
  if (offset >= size) return 0;
  // The return above keeps the subtraction from wrapping. With 100 bytes in all, offset 90 and
  // room for 32, n is 10, a range that Copy may ask for.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size - offset));
  Copy(offset, out.first(n));
  return n;
}

QByteArray ByteSource::All() {
  // Tested before the resize, so an oversized source fails without its memory being claimed.
  if (Size() > ImageLimits::max_incl_file_bytes)
    throw ImageIoError(Name(), InLanguage("är för stor för att läsas", "is too large to read"));
  QByteArray data;
  data.resize(static_cast<qsizetype>(Size()));
  Copy(0, {reinterpret_cast<std::uint8_t*>(data.data()), static_cast<std::size_t>(data.size())});
  return data;
}

namespace {

// A file read by offset through one buffer of kFilePieceBytes: a view holds
// only what was asked for (no read-ahead, so walking chunk heads reads a few
// bytes each), and a view within the last one reads nothing.
class FileBytes final : public ByteSource {
public:
  explicit FileBytes(const QString& path) : ByteSource(path) {
    OpenForReading(file_, path, QIODevice::Unbuffered);
    const qint64 size = file_.size();
    if (size < 0) Fail();
    size_ = static_cast<std::uint64_t>(size);
  }

  std::uint64_t Size() const noexcept override { return size_; }

  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t length) override {
    // A hit may give less than asked: with bytes 1000 to 1099 held, View(1090, 50) returns 10
    // bytes and the caller asks again for the rest. While held_ is 0 no offset can match.
    if (offset >= at_ && offset < at_ + held_) {
      const std::size_t from = static_cast<std::size_t>(offset - at_);
      return {buffer_.data() + from, static_cast<std::size_t>(std::min<std::uint64_t>(length, held_ - from))};
    }
    // Claimed at the first miss, so a source read only through ReadAt or All never has the buffer.
    if (buffer_.empty()) buffer_.resize(kFilePieceBytes);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
    // Read may throw with the buffer partly overwritten; were held_ still set, a later View would
    // hand out those bytes as the old range.
    held_ = 0;
    Read(offset, buffer_.data(), n);
    at_ = offset;
    held_ = n;
    return {buffer_.data(), n};
  }

  // Goes past the buffer and leaves at_ and held_ true, but moves the file position, which is why
  // Read seeks each time.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= size_) return 0;
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
    if (!file_.seek(static_cast<qint64>(offset))) Fail();
    std::size_t done = 0;
    while (done < n) {
      const qint64 got = file_.read(reinterpret_cast<char*>(out.data()) + done, static_cast<qint64>(n - done));
      if (got < 0) Fail();
      if (got == 0) break;  // shrank: fewer
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  // Straight into the caller's memory: no piece buffer for a file read whole.
  QByteArray All() override {
    if (size_ > ImageLimits::max_incl_file_bytes)
      throw ImageIoError(Name(), InLanguage("är för stor för att läsas", "is too large to read"));
    QByteArray data;
    data.resize(static_cast<qsizetype>(size_));
    if (!file_.seek(0)) Fail();
    qint64 done = 0;
    while (done < data.size()) {
      const qint64 got = file_.read(data.data() + done, data.size() - done);
      if (got < 0) Fail();
      if (got == 0) break;  // the file shrank while it was read: keep what is there
      done += got;
    }
    // Cuts off the tail that resize made room for and no read filled.
    data.truncate(static_cast<qsizetype>(done));
    return data;
  }

private:
  // Fills all n bytes or throws, unlike ReadAt and All, which settle for fewer when the file has
  // shrunk.
  void Read(std::uint64_t offset, void* to, std::size_t n) {
    if (!file_.seek(static_cast<qint64>(offset))) Fail();
    std::size_t done = 0;
    while (done < n) {
      const qint64 got = file_.read(static_cast<char*>(to) + done, static_cast<qint64>(n - done));
      if (got < 0) Fail();
      if (got == 0) ThrowShrank(Name());  // within the size it had when opened
      done += static_cast<std::size_t>(got);
    }
  }

  // Takes the text of file_'s latest error, so call it before anything else touches the file.
  [[noreturn]] void Fail() { ThrowCannotRead(Name(), file_.errorString()); }

  QFile file_;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> buffer_;
  // File offset of the buffer's first byte; it means something only while held_ is above 0.
  std::uint64_t at_ = 0;
  std::size_t held_ = 0;
};

// View gives the whole length at once, so Pieces calls `take` a single time. The range is not
// checked here; the caller keeps it within Size().
class SpanBytes : public ByteSource {
public:
  SpanBytes(std::span<const std::uint8_t> data, const QString& name) : ByteSource(name), data_(data) {}
  std::uint64_t Size() const noexcept override { return data_.size(); }
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t length) override {
    return data_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
  }

protected:
  void Point(std::span<const std::uint8_t> data) noexcept { data_ = data; }

private:
  std::span<const std::uint8_t> data_;
};

class HeldBytes final : public SpanBytes {
public:
  // The base is built before bytes_ exists, so it starts on an empty span and is pointed at the
  // bytes afterwards. constData does not detach, so bytes shared with the caller stay shared.
  HeldBytes(QByteArray bytes, const QString& name) : SpanBytes({}, name), bytes_(std::move(bytes)) {
    Point({reinterpret_cast<const std::uint8_t*>(bytes_.constData()), static_cast<std::size_t>(bytes_.size())});
  }
  // Shares the array instead of copying it, and applies no size limit. A caller that changes its
  // result detaches first, so the span stays valid.
  QByteArray All() override { return bytes_; }

private:
  QByteArray bytes_;
};

}  // namespace

std::unique_ptr<ByteSource> OpenFileBytes(const QString& path) { return std::make_unique<FileBytes>(path); }

std::unique_ptr<ByteSource> MemoryBytes(QByteArray bytes, const QString& name) {
  return std::make_unique<HeldBytes>(std::move(bytes), name);
}

std::unique_ptr<ByteSource> BorrowedBytes(std::span<const std::uint8_t> bytes, const QString& name) {
  return std::make_unique<SpanBytes>(bytes, name);
}

}  // namespace velmora
