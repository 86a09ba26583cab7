#include "core/imagefiles/TiffExif.h"

#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"
#include "core/support/Errors.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmora {

namespace {

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagExif = 0x8769;
constexpr std::uint16_t kTagGps = 0x8825;
constexpr std::uint16_t kTagInterop = 0xA005;
constexpr std::uint16_t kTagMakerNote = 0x927C;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

// The picture directory's tags that belong to the photo's EXIF data: the
// description, make, model, orientation, software, date, artist, host
// computer and copyright.
constexpr std::uint16_t kTextTags[] = {270, 271, 272, 305, 306, 315, 316, 33432};

bool IsTextTag(std::uint16_t tag) { return std::find(std::begin(kTextTags), std::end(kTextTags), tag) != std::end(kTextTags); }

// Tags that say something about the photo itself; the orientation and the
// software that wrote the file do not make it a photo with camera data.
bool DescribesPhoto(std::uint16_t tag) { return IsTextTag(tag) && tag != 305 && tag != 316; }

constexpr qsizetype kMostBytes = PhotoMetadataLimits::max_incl_exif_bytes;

// Bytes of one value of a TIFF type; 0 for one this does not know.
unsigned TypeBytes(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

struct Order {
  bool big = false;
  std::uint16_t U16(const char* p) const {
    const auto b = [p](int i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(p[i])); };
    return big ? static_cast<std::uint16_t>(b(0) << 8 | b(1)) : static_cast<std::uint16_t>(b(1) << 8 | b(0));
  }
  std::uint32_t U32(const char* p) const {
    const auto b = [p](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])); };
    return big ? b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3) : b(3) << 24 | b(2) << 16 | b(1) << 8 | b(0);
  }
  void Put16(QByteArray& out, std::uint16_t v) const {
    const char hi = static_cast<char>(v >> 8), lo = static_cast<char>(v & 0xFF);
    out.append(big ? hi : lo).append(big ? lo : hi);
  }
  void Put32(QByteArray& out, std::uint32_t v) const {
    for (int i = 0; i < 4; ++i) out.append(static_cast<char>((v >> (big ? 24 - 8 * i : 8 * i)) & 0xFF));
  }
};

std::optional<Order> OrderOf(const QByteArray& head) {
  if (head.size() < 4) return std::nullopt;
  if (head.startsWith(QByteArrayView("II*\0", 4))) return Order{false};
  if (head.startsWith(QByteArrayView("MM\0*", 4))) return Order{true};
  return std::nullopt;
}

// One directory entry with its value's bytes as stored (count values of its
// type, in the byte order of the file it came from).
struct Entry {
  std::uint16_t tag = 0, type = 0;
  std::uint32_t count = 0;
  QByteArray value;
};
using Directory = std::vector<Entry>;

// Reads directories out of a file, each within the file and all of them
// together within the limit of a block.
class DirectoryReader {
public:
  DirectoryReader(ByteSource& bytes, Order order) : bytes_(bytes), size_(bytes.Size()), order_(order) {}

  /// The entries of types this knows of the directory at `at`; nothing when
  /// it or a value reaches outside the file or the block would be too large.
  std::optional<Directory> Read(std::uint64_t at) {
    const auto head = Bytes(at, 2);
    if (!head) return std::nullopt;
    const std::uint64_t count = order_.U16(head->constData());
    const auto table = Bytes(at + 2, 12 * count);  // at + 2 <= size here
    if (!table) return std::nullopt;
    Directory directory;
    for (std::uint64_t i = 0; i < count; ++i) {
      const char* raw = table->constData() + 12 * i;
      Entry e{order_.U16(raw), order_.U16(raw + 2), order_.U32(raw + 4), {}};
      const unsigned size = TypeBytes(e.type);
      if (size == 0) continue;  // a type no reader of the block would know
      const auto bytes = CheckedMul(std::uint64_t{e.count}, std::uint64_t{size});
      if (!bytes || *bytes > static_cast<std::uint64_t>(kMostBytes)) return std::nullopt;
      if (*bytes <= 4) {
        e.value = QByteArray(raw + 8, static_cast<qsizetype>(*bytes));
      } else {
        auto value = Bytes(order_.U32(raw + 8), *bytes);
        if (!value) return std::nullopt;
        e.value = std::move(*value);
      }
      directory.push_back(std::move(e));
    }
    return directory;
  }

private:
  std::optional<QByteArray> Bytes(std::uint64_t at, std::uint64_t n) {
    read_ += n;
    if (read_ > static_cast<std::uint64_t>(kMostBytes) || at > size_ || n > size_ - at) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(n), Qt::Uninitialized);
    std::size_t got = 0;
    try {
      got = bytes_.ReadAt(at, {reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<std::size_t>(n)});
    } catch (const ImageFileError&) {
      return std::nullopt;  // the metadata are left out, never a reason to refuse the picture
    }
    if (got != n) return std::nullopt;
    return bytes;
  }

  ByteSource& bytes_;
  std::uint64_t size_;
  Order order_;
  std::uint64_t read_ = 0;  // every byte asked for, so a hostile file cannot make it read much
};

std::uint64_t Even(std::uint64_t n) { return n + (n & 1); }

std::uint64_t DirectoryBytes(const Directory& d) {
  std::uint64_t bytes = 2 + 12 * std::uint64_t{d.size()} + 4;
  for (const Entry& e : d)
    if (e.value.size() > 4) bytes += Even(static_cast<std::uint64_t>(e.value.size()));
  return bytes;
}

// Appends `d` at the end of `out`: its entries in the order of their tags,
// no next directory, then the values that do not fit in an entry.
void PutDirectory(QByteArray& out, Directory d, const Order& o) {
  std::stable_sort(d.begin(), d.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  auto values = static_cast<std::uint32_t>(out.size() + 2 + 12 * static_cast<qsizetype>(d.size()) + 4);
  o.Put16(out, static_cast<std::uint16_t>(d.size()));
  for (const Entry& e : d) {
    o.Put16(out, e.tag);
    o.Put16(out, e.type);
    o.Put32(out, e.count);
    if (e.value.size() <= 4) {
      out.append(e.value).append(4 - e.value.size(), '\0');
    } else {
      o.Put32(out, values);
      values += static_cast<std::uint32_t>(Even(static_cast<std::uint64_t>(e.value.size())));
    }
  }
  o.Put32(out, 0);
  for (const Entry& e : d)
    if (e.value.size() > 4) {
      out.append(e.value);
      if (e.value.size() & 1) out.append('\0');
    }
}

Entry Pointer(std::uint16_t tag, std::uint32_t at, const Order& o) {
  Entry e{tag, kTypeLong, 1, {}};
  o.Put32(e.value, at);
  return e;
}

// The offset a directory pointer holds; 0 when the entry is no pointer.
std::uint32_t PointerOf(const Entry& e, const Order& o) {
  if ((e.type != kTypeLong && e.type != kTypeIfd) || e.count != 1 || e.value.size() != 4) return 0;
  return o.U32(e.value.constData());
}

}  // namespace

QByteArray ExifFromTiff(ByteSource& bytes, std::uint64_t directory) {
  QByteArray head(4, Qt::Uninitialized);
  try {
    if (bytes.ReadAt(0, {reinterpret_cast<std::uint8_t*>(head.data()), 4}) != 4) return {};
  } catch (const ImageFileError&) {
    return {};
  }
  const std::optional<Order> order = OrderOf(head);
  if (!order) return {};
  DirectoryReader reader(bytes, *order);
  const std::optional<Directory> picture = reader.Read(directory);
  if (!picture) return {};

  Directory first;
  std::uint32_t exifAt = 0, gpsAt = 0;
  bool describes = false;
  for (const Entry& e : *picture) {
    if (e.tag == kTagExif) exifAt = PointerOf(e, *order);
    else if (e.tag == kTagGps) gpsAt = PointerOf(e, *order);
    else if ((IsTextTag(e.tag) && e.type == kTypeAscii) || (e.tag == kTagOrientation && e.type == kTypeShort)) {
      first.push_back(e);
      // A turn to be shown with is worth a block of its own: a picture kept
      // as stored would otherwise lose it.
      const bool turned = e.tag == kTagOrientation && e.count >= 1 && e.value.size() >= 2 &&
                          order->U16(e.value.constData()) != 1;
      describes = describes || DescribesPhoto(e.tag) || turned;
    }
  }
  std::optional<Directory> exif, interop, gps;
  if (exifAt != 0) {
    exif = reader.Read(exifAt);
    if (!exif) return {};
    std::uint32_t interopAt = 0;
    std::erase_if(*exif, [&](const Entry& e) {
      if (e.tag == kTagInterop) interopAt = PointerOf(e, *order);
      // The maker's note keeps offsets into the file it came from; other
      // pointers have no place in this directory.
      return e.tag == kTagInterop || e.tag == kTagMakerNote || e.tag == kTagExif || e.tag == kTagGps;
    });
    if (interopAt != 0) {
      interop = reader.Read(interopAt);
      if (!interop) return {};
    }
  }
  if (gpsAt != 0) {
    gps = reader.Read(gpsAt);
    if (!gps) return {};
  }
  if (!describes && !exif && !gps) return {};

  // Directories one after another from offset 8, each pointer filled in
  // once the sizes before it are known.
  std::uint64_t at = 8;
  const auto place = [&](const std::optional<Directory>& d) {
    const std::uint64_t here = d ? at : 0;
    if (d) at += DirectoryBytes(*d);
    return here;
  };
  const std::size_t pointers = (exif ? 1 : 0) + (gps ? 1 : 0);
  Directory sized = first;
  sized.resize(first.size() + pointers, Entry{0, kTypeLong, 1, QByteArray(4, '\0')});
  at += DirectoryBytes(sized);
  if (exif && interop) exif->push_back(Pointer(kTagInterop, 0, *order));  // its place, filled in below
  const std::uint64_t exifPlace = place(exif);
  const std::uint64_t interopPlace = place(interop);
  const std::uint64_t gpsPlace = place(gps);
  if (at > static_cast<std::uint64_t>(kMostBytes)) return {};
  if (exif) first.push_back(Pointer(kTagExif, static_cast<std::uint32_t>(exifPlace), *order));
  if (gps) first.push_back(Pointer(kTagGps, static_cast<std::uint32_t>(gpsPlace), *order));
  if (exif && interop) exif->back() = Pointer(kTagInterop, static_cast<std::uint32_t>(interopPlace), *order);

  QByteArray block(order->big ? "MM\0*" : "II*\0", 4);
  order->Put32(block, 8);
  PutDirectory(block, first, *order);
  if (exif) PutDirectory(block, *exif, *order);
  if (interop) PutDirectory(block, *interop, *order);
  if (gps) PutDirectory(block, *gps, *order);
  return block;
}

ExifForTiff ExifIntoTiff(const QByteArray& exif) {
  ExifForTiff out;
  const auto size = static_cast<std::uint64_t>(exif.size());
  const std::optional<Order> order = OrderOf(exif);
  if (!order || size < 8 || size > static_cast<std::uint64_t>(kMostBytes)) return out;
  const char* bytes = exif.constData();
  const std::uint64_t first = order->U32(bytes + 4);
  if (first < 8 || first > size - 2) return out;
  const std::uint64_t count = order->U16(bytes + first);
  const std::uint64_t tableEnd = first + 2 + 12 * count + 4;
  if (tableEnd > size) return out;
  out.BigEndian = order->big;
  for (std::uint64_t i = 0; i < count; ++i) {
    const char* raw = bytes + first + 2 + 12 * i;
    const std::uint16_t tag = order->U16(raw);
    const std::uint16_t type = order->U16(raw + 2);
    const std::uint32_t n = order->U32(raw + 4);
    if (tag == kTagOrientation && type == kTypeShort && n >= 1) {
      const std::uint16_t v = order->U16(raw + 8);
      if (v >= 1 && v <= 8) out.Orientation = v;
    } else if (IsTextTag(tag) && type == kTypeAscii && n > 0) {
      const std::uint64_t at = n <= 4 ? static_cast<std::uint64_t>(raw + 8 - bytes) : order->U32(raw + 8);
      if (at > size || n > size - at) continue;
      QByteArray text(bytes + at, static_cast<qsizetype>(n));
      text.truncate(text.indexOf('\0') >= 0 ? text.indexOf('\0') : text.size());
      if (!text.isEmpty()) out.Texts.emplace_back(tag, text);
    } else if (tag == kTagExif || tag == kTagGps) {
      const Entry e{tag, type, n, QByteArray(raw + 8, 4)};
      const std::uint32_t at = PointerOf(e, *order);
      if (at < 8 || at > size - 2) continue;
      (tag == kTagExif ? out.ExifDirectory : out.GpsDirectory) = at;
    }
  }
  if (out.ExifDirectory == 0 && out.GpsDirectory == 0) return out;
  out.Body = exif.mid(8);
  // The first directory's entries are the picture directory's now; blank
  // them, unless a directory pointed to starts among them.
  const auto inside = [&](std::uint64_t at) { return at >= first && at < tableEnd; };
  if (!inside(out.ExifDirectory) && !inside(out.GpsDirectory))
    std::fill(out.Body.begin() + static_cast<qsizetype>(first - 8), out.Body.begin() + static_cast<qsizetype>(tableEnd - 8), '\0');
  return out;
}

}  // namespace velmora
