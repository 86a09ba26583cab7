#include "core/imagefiles/PhotoMetadata.h"

#include <libexif/exif-data.h>
#include <libexif/exif-log.h>
#include <libexif/exif-mem.h>
#include <libexif/exif-utils.h>
#include <lcms2.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace velmora {
namespace {

// --- libexif with its memory capped ---------------------------------------------
//
// libexif copies every entry's value out of the block as it loads it, so
// entries whose values all point at the same large stretch would make it
// copy that stretch thousands of times. Its memory hooks take no context, so
// the cap is counted per thread: each ExifSession sets it for the thread it
// runs on, and every allocation of that session happens there.

thread_local std::size_t tExifBytesLeft = 0;

constexpr std::size_t kSizeHeader = alignof(std::max_align_t);
static_assert(kSizeHeader >= sizeof(std::size_t));

std::size_t StoredSize(const void* p) noexcept {
  std::size_t size;
  std::memcpy(&size, static_cast<const unsigned char*>(p) - kSizeHeader, sizeof size);
  return size;
}

void* CappedAlloc(ExifLong size) {
  if (size > tExifBytesLeft) return nullptr;
  // libexif expects zeroed memory from its allocator, as its own uses calloc.
  auto* block = static_cast<unsigned char*>(std::calloc(1, kSizeHeader + size));
  if (!block) return nullptr;
  const std::size_t stored = size;
  std::memcpy(block, &stored, sizeof stored);
  tExifBytesLeft -= size;
  return block + kSizeHeader;
}

void* CappedRealloc(void* p, ExifLong size) {
  if (!p) return CappedAlloc(size);
  const std::size_t old = StoredSize(p);
  if (size > old && size - old > tExifBytesLeft) return nullptr;
  auto* block = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(p) - kSizeHeader,
                                                         kSizeHeader + size));
  if (!block) return nullptr;
  const std::size_t stored = size;
  std::memcpy(block, &stored, sizeof stored);
  if (size > old) tExifBytesLeft -= size - old;
  else tExifBytesLeft += old - size;
  return block + kSizeHeader;
}

void CappedFree(void* p) {
  if (!p) return;
  tExifBytesLeft += StoredSize(p);
  std::free(static_cast<unsigned char*>(p) - kSizeHeader);
}

// What libexif reports while it loads or saves a block. It drops what it
// cannot read and goes on, telling so only in its log: damage beyond repair
// comes as CORRUPT_DATA, a refused allocation as NO_MEMORY, and a few kinds
// of damage only as debug messages. Every entry it tries announces itself
// with one, so entries that it dropped show up in the count.
struct ExifReport {
  int tried = 0;
  bool damaged = false;
};

void OnExifLog(ExifLog*, ExifLogCode code, const char* domain, const char* format, va_list, void* data) {
  auto* report = static_cast<ExifReport*>(data);
  if (code == EXIF_LOG_CODE_CORRUPT_DATA || code == EXIF_LOG_CODE_NO_MEMORY) {
    report->damaged = true;
    return;
  }
  if (!format || !domain || std::strcmp(domain, "ExifData") != 0) return;
  if (std::strstr(format, "Loading entry")) {
    ++report->tried;
  } else if (std::strstr(format, "Recursive entry") || std::strstr(format, "multiple times") ||
             std::strstr(format, "Short data")) {
    // A directory that points back at itself or at one already read, or one
    // that claims more entries than the block holds.
    report->damaged = true;
  }
}

constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// One block read by libexif, with the memory cap in force for its whole life.
class ExifSession {
public:
  ExifSession() {
    tExifBytesLeft = PhotoMetadataLimits::max_incl_exif_memory_bytes;
    mem_ = exif_mem_new(CappedAlloc, CappedRealloc, CappedFree);
    if (!mem_) return;
    log_ = exif_log_new_mem(mem_);
    data_ = exif_data_new_mem(mem_);
    if (!log_ || !data_) return;
    exif_log_set_func(log_, OnExifLog, &report_);
    exif_data_log(data_, log_);
    // Keep every entry as the file has it: no tags dropped for being
    // unknown, none added or changed to follow the standard.
    exif_data_unset_option(data_, EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
    exif_data_unset_option(data_, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  }
  ~ExifSession() {
    if (data_) exif_data_unref(data_);
    if (log_) exif_log_unref(log_);
    if (mem_) exif_mem_unref(mem_);
    tExifBytesLeft = 0;
  }
  ExifSession(const ExifSession&) = delete;
  ExifSession& operator=(const ExifSession&) = delete;

  /// Loads `tiff`; true when libexif found it sound (see ExifFacts::Sound).
  bool Load(const QByteArray& tiff) {
    if (!data_ || tiff.size() < 8 || tiff.size() > PhotoMetadataLimits::max_incl_exif_bytes) return false;
    QByteArray block;
    block.reserve(6 + tiff.size());
    block.append(reinterpret_cast<const char*>(kExifHeader), 6).append(tiff);
    exif_data_load_data(data_, reinterpret_cast<const unsigned char*>(block.constData()),
                        static_cast<unsigned int>(block.size()));
    int kept = 0;
    for (ExifContent* content : data_->ifd) kept += static_cast<int>(content->count);
    // A first directory outside the block, or a header that is not TIFF's,
    // leaves libexif without a word and without entries.
    return !report_.damaged && kept == report_.tried && data_->ifd[EXIF_IFD_0]->count > 0;
  }

  ExifData* Data() const noexcept { return data_; }
  ExifMem* Mem() const noexcept { return mem_; }
  bool Damaged() const noexcept { return report_.damaged; }

private:
  ExifMem* mem_ = nullptr;
  ExifLog* log_ = nullptr;
  ExifData* data_ = nullptr;
  ExifReport report_;
};

// A number entry's first value; only SHORT and LONG entries count.
std::optional<unsigned long> NumberOf(ExifData* d, ExifIfd ifd, ExifTag tag) {
  const ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
  if (!e || !e->data || e->components < 1) return std::nullopt;
  const ExifByteOrder order = exif_data_get_byte_order(d);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2) return exif_get_short(e->data, order);
  if (e->format == EXIF_FORMAT_LONG && e->size >= 4) return exif_get_long(e->data, order);
  return std::nullopt;
}

// Changes an existing number entry's first value in its own format; entries
// the block lacks are not added.
void SetNumberOf(ExifData* d, ExifIfd ifd, ExifTag tag, unsigned long value) {
  ExifEntry* e = exif_content_get_entry(d->ifd[ifd], tag);
  if (!e || !e->data || e->components < 1) return;
  const ExifByteOrder order = exif_data_get_byte_order(d);
  if (e->format == EXIF_FORMAT_SHORT && e->size >= 2 && value <= 0xFFFF)
    exif_set_short(e->data, order, static_cast<ExifShort>(value));
  else if (e->format == EXIF_FORMAT_LONG && e->size >= 4)
    exif_set_long(e->data, order, static_cast<ExifLong>(value));
}

// --- LittleCMS ---------------------------------------------------------------------

void QuietLcms(cmsContext, cmsUInt32Number, const char*) {}

// The LittleCMS objects of one look at a profile, released in reverse order.
struct LcmsObjects {
  cmsContext context = nullptr;
  cmsHPROFILE profile = nullptr;
  cmsHPROFILE srgb = nullptr;
  cmsHTRANSFORM transform = nullptr;
  LcmsObjects() = default;
  LcmsObjects(const LcmsObjects&) = delete;
  LcmsObjects& operator=(const LcmsObjects&) = delete;
  ~LcmsObjects() {
    if (transform) cmsDeleteTransform(transform);
    if (srgb) cmsCloseProfile(srgb);
    if (profile) cmsCloseProfile(profile);
    if (context) cmsDeleteContext(context);
  }
};

}  // namespace

ExifFacts InspectExif(const QByteArray& exif) {
  ExifFacts facts;
  if (exif.isEmpty()) return facts;
  ExifSession session;
  if (!session.Load(exif)) return facts;
  facts.Sound = true;
  if (const auto value = NumberOf(session.Data(), EXIF_IFD_0, EXIF_TAG_ORIENTATION))
    facts.StatedOrientation = OrientationFromTag(static_cast<long>(*value));
  return facts;
}

QByteArray RewriteExif(const QByteArray& exif, int width, int height, bool turnedUpright) {
  if (exif.isEmpty()) return {};
  ExifSession session;
  if (!session.Load(exif)) return {};
  ExifData* d = session.Data();

  // The thumbnail shows the picture without its frame (and, for a turned
  // picture, lying on its side); its directory goes with it.
  if (d->data) {
    exif_mem_free(session.Mem(), d->data);
    d->data = nullptr;
    d->size = 0;
  }
  ExifContent* thumbnail = d->ifd[EXIF_IFD_1];
  while (thumbnail->count > 0) exif_content_remove_entry(thumbnail, thumbnail->entries[thumbnail->count - 1]);

  if (turnedUpright) SetNumberOf(d, EXIF_IFD_0, EXIF_TAG_ORIENTATION, 1);
  const auto w = static_cast<unsigned long>(width);
  const auto h = static_cast<unsigned long>(height);
  SetNumberOf(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, w);
  SetNumberOf(d, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, h);
  SetNumberOf(d, EXIF_IFD_0, EXIF_TAG_IMAGE_WIDTH, w);
  SetNumberOf(d, EXIF_IFD_0, EXIF_TAG_IMAGE_LENGTH, h);

  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(d, &saved, &size);
  QByteArray out;
  if (saved && !session.Damaged() && size > 6 && size - 6 <= PhotoMetadataLimits::max_incl_exif_bytes)
    out = QByteArray(reinterpret_cast<const char*>(saved) + 6, static_cast<qsizetype>(size - 6));
  if (saved) exif_mem_free(session.Mem(), saved);
  return out;
}

QByteArray RewriteXmp(const QByteArray& xmp, bool turnedUpright) {
  if (xmp.size() > PhotoMetadataLimits::max_incl_xmp_bytes) return {};
  if (!turnedUpright) return xmp;
  // The property as an attribute, tiff:Orientation="6", or as an element,
  // <tiff:Orientation>6</tiff:Orientation>. The value is one digit either
  // way, so the packet keeps its length.
  QByteArray out = xmp;
  static const QByteArray kName("tiff:Orientation");
  const qsizetype n = out.size();
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  for (qsizetype at = out.indexOf(kName); at >= 0; at = out.indexOf(kName, at + kName.size())) {
    qsizetype i = at + kName.size();
    while (i < n && isSpace(out[i])) ++i;
    if (i < n && out[i] == '=') {
      ++i;
      while (i < n && isSpace(out[i])) ++i;
      if (i >= n || (out[i] != '"' && out[i] != '\'')) continue;
      ++i;
    } else if (i < n && out[i] == '>') {
      ++i;
    } else {
      continue;
    }
    while (i < n && isSpace(out[i])) ++i;
    const bool oneDigit = i + 1 >= n || out[i + 1] < '0' || out[i + 1] > '9';
    if (i < n && out[i] >= '2' && out[i] <= '8' && oneDigit) out[i] = '1';
  }
  return out;
}

ProfileKind KindOfProfile(const QByteArray& icc) {
  // 128 bytes of header and a tag count at the least.
  if (icc.size() < 132 || icc.size() > PhotoMetadataLimits::max_incl_icc_bytes) return ProfileKind::Unusable;
  LcmsObjects lcms;
  lcms.context = cmsCreateContext(nullptr, nullptr);
  if (!lcms.context) return ProfileKind::Unusable;
  cmsSetLogErrorHandlerTHR(lcms.context, QuietLcms);
  lcms.profile = cmsOpenProfileFromMemTHR(lcms.context, icc.constData(), static_cast<cmsUInt32Number>(icc.size()));
  if (!lcms.profile) return ProfileKind::Unusable;
  // The data colour space from the header's bytes 16 to 19: LittleCMS hands
  // it over as an enumeration, which a file can fill with any value.
  const auto byte = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(icc[i])); };
  const std::uint32_t space = byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19);
  if (space != cmsSigRgbData && space != cmsSigCmykData) return ProfileKind::Other;
  // Opening reads only the header and the tag directory; building a
  // transform to sRGB reads the tags that describe the colours, so a
  // profile whose tags are damaged is found here.
  lcms.srgb = cmsCreate_sRGBProfileTHR(lcms.context);
  if (!lcms.srgb) return ProfileKind::Unusable;
  const bool rgb = space == cmsSigRgbData;
  lcms.transform = cmsCreateTransformTHR(lcms.context, lcms.profile, rgb ? TYPE_RGB_8 : TYPE_CMYK_8, lcms.srgb,
                                         TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  if (!lcms.transform) return ProfileKind::Unusable;
  return rgb ? ProfileKind::Rgb : ProfileKind::Cmyk;
}

}  // namespace velmora
