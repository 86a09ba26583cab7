#pragma once
// The bytes a picture reader reads: a file on disk, or bytes already in
// memory (a fuzzer's input, a stream spooled by the caller), read by offset.
// Every reader takes one of these, so no reader needs a path to exist.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace velmora {

/// The bytes of one picture file, read by offset. Its size is fixed when it
/// is opened; a file that shrinks afterwards fails as ShrankError says.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  /// The name that errors give for the bytes: the file's path, or what the
  /// caller chose for bytes in memory.
  const QString& Name() const noexcept { return name_; }
  /// Bytes it holds.
  virtual std::uint64_t Size() const noexcept = 0;
  /// Bytes from `offset` on, at most `length` of them and at least one
  /// (offset + length lies within Size()); valid until the next call.
  /// Memory gives them all at once, a file at most kFilePieceBytes.
  virtual std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t length) = 0;

  /// Hands bytes [offset, offset + length) to `take` in order, in the pieces
  /// View gives, until `take` returns false.
  void Pieces(std::uint64_t offset, std::uint64_t length,
              const std::function<bool(std::span<const std::uint8_t>)>& take);
  /// Exactly bytes [offset, offset + out.size()), which lie within Size().
  void Copy(std::uint64_t offset, std::span<std::uint8_t> out);
  /// Up to `out.size()` bytes from `offset` on, straight into `out`; fewer
  /// at the end, or where a file shrank after it was opened (a reader that
  /// takes that as a picture cut short may). The count.
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);
  /// Every byte, for a reader that holds its file whole; throws ImageIoError
  /// beyond ImageLimits::max_incl_file_bytes.
  virtual QByteArray All();

  /// The most a file hands out in one view.
  static constexpr std::size_t kFilePieceBytes = std::size_t{256} << 10;

protected:
  explicit ByteSource(QString name) : name_(std::move(name)) {}

private:
  QString name_;
};

/// Opens the file at `path` (OpenForReading's errors and words).
std::unique_ptr<ByteSource> OpenFileBytes(const QString& path);

/// Bytes in memory, named `name` in errors; the bytes are shared, not copied.
std::unique_ptr<ByteSource> MemoryBytes(QByteArray bytes, const QString& name);

/// Bytes in memory that the caller keeps alive and unchanged while the
/// source lives.
std::unique_ptr<ByteSource> BorrowedBytes(std::span<const std::uint8_t> bytes, const QString& name);

}  // namespace velmora
