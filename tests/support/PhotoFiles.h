#pragma once
// Helpers for the photo tests: the markers of a JPEG file and the chunks of
// a PNG file as they lie in the bytes, EXIF blocks built byte by byte, and
// metadata spliced into files.

#include <QByteArray>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

/// One marker segment before the first scan: its code (0xE1 for APP1) and body.
struct JpegSegment {
  int code;
  QByteArray body;
};

/// The marker segments from SOI to the first SOS (SOS itself not included).
inline std::vector<JpegSegment> JpegSegments(const QByteArray& file) {
  std::vector<JpegSegment> out;
  qsizetype at = 2;
  while (at + 4 <= file.size() && static_cast<unsigned char>(file[at]) == 0xFF) {
    const int code = static_cast<unsigned char>(file[at + 1]);
    if (code == 0xDA) break;
    const int length = static_cast<unsigned char>(file[at + 2]) << 8 | static_cast<unsigned char>(file[at + 3]);
    out.push_back({code, file.mid(at + 4, length - 2)});
    at += 2 + length;
  }
  return out;
}

/// One PNG chunk: its type and data.
struct PngChunk {
  std::string type;
  QByteArray data;
};

inline std::uint32_t Be32At(const QByteArray& b, qsizetype at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

inline std::vector<PngChunk> PngChunks(const QByteArray& file) {
  std::vector<PngChunk> out;
  qsizetype at = 8;
  while (at + 12 <= file.size()) {
    const auto length = static_cast<qsizetype>(Be32At(file, at));
    out.push_back({file.mid(at + 4, 4).toStdString(), file.mid(at + 8, length)});
    at += 12 + length;
  }
  return out;
}

inline QByteArray PngChunkBytes(const std::string& type, const QByteArray& data) {
  QByteArray chunk;
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.append(static_cast<char>((v >> shift) & 0xFF));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  chunk.append(type.c_str(), 4).append(data);
  const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(chunk.constData() + 4), static_cast<uInt>(4 + data.size()));
  put32(static_cast<std::uint32_t>(crc));
  return chunk;
}

/// `png` with `chunk` (whole, from PngChunkBytes) right after IHDR.
inline QByteArray WithPngChunk(const QByteArray& png, const QByteArray& chunk) {
  return png.left(8 + 25) + chunk + png.mid(8 + 25);
}

/// `jpeg` with a marker segment of `code` and `body` right after SOI.
inline QByteArray WithJpegSegment(const QByteArray& jpeg, int code, const QByteArray& body) {
  QByteArray segment;
  segment.append(static_cast<char>(0xFF)).append(static_cast<char>(code));
  const auto length = static_cast<int>(body.size() + 2);
  segment.append(static_cast<char>(length >> 8)).append(static_cast<char>(length & 0xFF)).append(body);
  return jpeg.left(2) + segment + jpeg.mid(2);
}

/// An EXIF block (a little-endian TIFF structure) built entry by entry, for
/// damaged and hostile layouts that no tool would write.
class TiffBuilder {
public:
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;  // 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 7 UNDEFINED
    std::uint32_t count;
    std::uint32_t value;  // the value itself when it fits 4 bytes, else its offset
  };
  explicit TiffBuilder(std::uint32_t firstDirectory = 8) {
    bytes_.append("II*\0", 4);
    Put32(firstDirectory);
  }
  /// Where the next thing appended lands.
  std::uint32_t Here() const { return static_cast<std::uint32_t>(bytes_.size()); }
  /// A directory of `entries` (or a count that claims more) and its next-directory offset.
  void Directory(const std::vector<Entry>& entries, std::uint32_t next = 0, int claimedCount = -1) {
    Put16(static_cast<std::uint16_t>(claimedCount >= 0 ? claimedCount : static_cast<int>(entries.size())));
    for (const Entry& e : entries) {
      Put16(e.tag);
      Put16(e.type);
      Put32(e.count);
      Put32(e.value);
    }
    Put32(next);
  }
  void Append(const QByteArray& raw) { bytes_.append(raw); }
  const QByteArray& Bytes() const { return bytes_; }

private:
  void Put16(std::uint16_t v) { bytes_.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8)); }
  void Put32(std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) bytes_.append(static_cast<char>((v >> shift) & 0xFF));
  }
  QByteArray bytes_;
};

inline constexpr std::uint16_t kTagOrientation = 0x0112;
inline constexpr std::uint16_t kTagMake = 0x010F;
inline constexpr std::uint16_t kTagExifPointer = 0x8769;
inline constexpr std::uint16_t kTagInteropPointer = 0xA005;

}  // namespace velmora::test
