#include "core/imagefiles/JpegCodec.h"

#include "core/imagefiles/CmykColors.h"
#include "core/support/CheckedMath.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"
#include "core/support/MemoryBudget.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <jerror.h>

// Structure layouts and defaults differ between interface versions; the
// parameters below are chosen for 62.
static_assert(JPEG_LIB_VERSION == 62, "libjpeg interface version 62 required");
static_assert(BITS_IN_JSAMPLE == 8, "libjpeg with 8-bit samples required");

namespace velmora::jpeg {
namespace {

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<ErrorState*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (corrupt data, a premature end of the data) do not stop decoding:
// it goes on with the library's own recovery. Those that mean part of the
// picture is filled in are noted, so that the caller can say so. Trace
// messages are ignored.
void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  auto* error = reinterpret_cast<ErrorState*>(cinfo->err);
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF: error->dataEnded = true; break;
    case JWRN_HIT_MARKER: error->dataShort = true; break;
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC: error->dataCorrupt = true; break;
    default: break;  // nothing of the picture is lost: stray bytes between markers, odd but usable parameters
  }
}

QString LibraryMessage(const ErrorState& error) {
  return QString::fromLatin1(error.message);
}

// The file could not be read; the same words as for a whole-file read.
ImageIoError InputError(const QString& name, const ErrorState& error) {
  return CannotReadError(name, QString::fromUtf8(error.message));
}

// Room for libjpeg's rows of working buffers besides the coefficient arrays,
// in the memory limit the library itself enforces.
constexpr std::uint64_t kWorkingRowsBytes = std::uint64_t{64} << 20;

// MiB for messages: a need rounded up, a limit rounded down.
unsigned long long MiBUp(std::uint64_t bytes) { return (bytes >> 20) + ((bytes & 0xFFFFF) != 0); }
unsigned long long MiBDown(std::uint64_t bytes) { return bytes >> 20; }

ImageFormatError MemoryError(const QString& name, const jpeg_decompress_struct& cinfo, std::uint64_t need,
                             std::uint64_t limit) {
  const QString text = cinfo.progressive_mode
                           ? InLanguage("denna progressiva JPEG-fil på %1 × %2 pixlar skulle behöva %3 MiB minne för "
                                        "att avkodas, mer än de %4 MiB som tillåts",
                                        "this progressive JPEG of %1 × %2 pixels would need %3 MiB of memory to "
                                        "decode, more than the %4 MiB allowed")
                           : InLanguage("denna JPEG-fil i flera svep på %1 × %2 pixlar skulle behöva %3 MiB minne för "
                                        "att avkodas, mer än de %4 MiB som tillåts",
                                        "this multi-scan JPEG of %1 × %2 pixels would need %3 MiB of memory to "
                                        "decode, more than the %4 MiB allowed");
  return ImageFormatError(name, text
                                    .arg(cinfo.image_width)
                                    .arg(cinfo.image_height)
                                    .arg(MiBUp(need))
                                    .arg(MiBDown(limit)));
}

// --- metadata markers -------------------------------------------------------------

constexpr unsigned char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
constexpr char kIccId[] = "ICC_PROFILE";                   // with its zero: 12 bytes
constexpr unsigned kMaxMarkerBody = 65535 - 2;

// Reads one byte as libjpeg's own marker readers do, refilling the buffer
// when it is empty.
bool NextByte(j_decompress_ptr cinfo, unsigned& byte) {
  jpeg_source_mgr* src = cinfo->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return false;
  byte = *src->next_input_byte++;
  --src->bytes_in_buffer;
  return true;
}

// libjpeg's processor for APP1 and APP2 markers while the header is read:
// reads the marker's body, which may come in several refills of the
// source's buffer, and notes it. It takes exactly the bytes that libjpeg's
// own skipping would take, the end markers that the source supplies at the
// end of the data included, so the rest of the file reads the same. A body
// that the data do not hold whole (the file ends inside it) is not noted.
boolean ReadAppMarker(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<DecoderState*>(cinfo);
  unsigned high = 0;
  unsigned low = 0;
  if (!NextByte(cinfo, high) || !NextByte(cinfo, low)) return FALSE;
  const long length = static_cast<long>(high << 8 | low) - 2;
  if (length <= 0) return TRUE;
  const bool endedBefore = s->error.dataEnded;
  jpeg_source_mgr* src = cinfo->src;
  unsigned char* body = s->markers->Body();
  long got = 0;
  while (got < length) {
    if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer)(cinfo)) return FALSE;
    const std::size_t n = std::min(static_cast<std::size_t>(length - got), src->bytes_in_buffer);
    std::memcpy(body + got, src->next_input_byte, n);
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
    got += static_cast<long>(n);
  }
  if (s->error.dataEnded && !endedBefore) return TRUE;
  if (!s->markers->Note(cinfo->unread_marker, body, static_cast<unsigned>(length)))
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  return TRUE;
}

// --- decoding ------------------------------------------------------------------

// Every scan walks each block of its components, whether or not it holds
// data, so a few kilobytes of empty scans over a large picture could keep the
// decoder busy for minutes. libjpeg calls this before each row of blocks it
// takes in; a scan is counted when it starts and refused before it is walked
// when it would bring the scans over their count or their blocks.
void OnDecodeProgress(j_common_ptr common) {
  auto* s = reinterpret_cast<DecoderState*>(common);
  if (s->stop && !s->stop->MayGoOn()) {
    s->error.stopped = true;
    JumpWithMessage(&s->error, "stopped");
  }
  const jpeg_decompress_struct& cinfo = s->cinfo;
  if (cinfo.input_scan_number == s->countedScan || cinfo.comps_in_scan <= 0) return;
  s->countedScan = cinfo.input_scan_number;
  char text[160];
  if (cinfo.input_scan_number > s->maxInclScans) {
    std::snprintf(text, sizeof text, "more than %d scans", s->maxInclScans);
    JumpWithMessage(&s->error, text);
  }
  // At most 8188 × 8188 MCUs of 10 blocks each, and a few hundred scans:
  // far from wrapping around.
  s->scanBlocks += std::uint64_t{cinfo.MCUs_per_row} * cinfo.MCU_rows_in_scan *
                   static_cast<std::uint64_t>(std::max(cinfo.blocks_in_MCU, 0));
  if (s->scanBlocks > s->maxInclScanBlocks) {
    std::snprintf(text, sizeof text,
                  "its scans walk the picture too often: with scan %d they would decode %llu blocks of 8 x 8 "
                  "samples, more than %llu",
                  cinfo.input_scan_number, static_cast<unsigned long long>(s->scanBlocks),
                  static_cast<unsigned long long>(s->maxInclScanBlocks));
    JumpWithMessage(&s->error, text);
  }
  for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
    s->scannedComponents |= 1u << (cinfo.cur_comp_info[i]->component_index & 31);
}

bool StartDecompress(DecoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  return true;
}

// Once the data of a file of one scan have ended (the file was cut, or its
// end marker came in the middle of the scan), every later row is made up by
// the library: a few bytes could otherwise claim gigapixels of filling in.
// The rows are counted from the call that met the end; each call decodes at
// most one row of blocks, so the count is the same in bands of any height.
// A file of several scans holds all its coefficients within the memory
// budget, which bounds its filling in, and is left alone.
void CountMissingRows(DecoderState* s, JDIMENSION rowsBefore) {
  const jpeg_decompress_struct& cinfo = s->cinfo;
  if (s->multiScan) return;
  if (!s->dataEndSeen && (s->error.dataEnded || (s->error.dataShort && cinfo.unread_marker == JPEG_EOI))) {
    s->dataEndSeen = true;
    s->rowsGiven = rowsBefore;
  }
  if (!s->dataEndSeen) return;
  const std::uint64_t width = cinfo.output_width;
  if (!MissingPixelsWithinBound(std::uint64_t{s->rowsGiven} * width,
                                std::uint64_t{cinfo.output_scanline - s->rowsGiven} * width)) {
    s->error.tooMuchMissing = true;
    JumpWithMessage(&s->error, "too much of the picture is missing");
  }
}

// Reads `count` rows, row i going to top + i × step.
bool ReadRows(DecoderState* s, unsigned char* top, std::ptrdiff_t step, JDIMENSION count) {
  if (setjmp(s->error.jump)) return false;
  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  JDIMENSION done = 0;
  while (done < count) {
    const JDIMENSION n = std::min(kBatch, count - done);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = top + static_cast<std::ptrdiff_t>(done + i) * step;
    const JDIMENSION before = s->cinfo.output_scanline;
    const JDIMENSION got = jpeg_read_scanlines(&s->cinfo, rows, n);
    if (got == 0) JumpWithMessage(&s->error, "the decoder delivered no rows");  // only a suspending source does that
    CountMissingRows(s, before);
    done += got;
  }
  return true;
}

// Bytes of the coefficient arrays that libjpeg's coefficient controller
// requests for a file of several scans (jdcoefct.c): per component, its
// blocks rounded up to whole sampling units, 64 coefficients of 2 bytes each.
// Valid from jpeg_read_header on.
std::uint64_t CoefficientBytesOf(const DecoderState& s) {
  if (!s.multiScan) return 0;
  const auto roundUp = [](std::uint64_t n, std::uint64_t unit) { return unit == 0 ? n : (n + unit - 1) / unit * unit; };
  std::uint64_t total = 0;
  for (int c = 0; c < s.cinfo.num_components; ++c) {
    const jpeg_component_info& comp = s.cinfo.comp_info[c];
    const std::uint64_t blocks = roundUp(comp.width_in_blocks, static_cast<std::uint64_t>(comp.h_samp_factor)) *
                                 roundUp(comp.height_in_blocks, static_cast<std::uint64_t>(comp.v_samp_factor));
    total += blocks * sizeof(JBLOCK);  // sides of at most 65500 pixels and 10 components: no overflow
  }
  return total;
}

// Whether the scans gave every coefficient of every component its full
// precision (a progressive file), or each component its scan (a sequential
// one). A file cut off between two scans shows no damage in its data, only
// coefficients that were never sent.
bool AllCoefficientsSent(const DecoderState& s) {
  const jpeg_decompress_struct& cinfo = s.cinfo;
  if (cinfo.progressive_mode) {
    if (cinfo.coef_bits == nullptr) return false;
    for (int c = 0; c < cinfo.num_components; ++c)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (cinfo.coef_bits[c][k] != 0) return false;
    return true;
  }
  const unsigned all = cinfo.num_components >= 32 ? ~0u : (1u << cinfo.num_components) - 1;
  return (s.scannedComponents & all) == all;
}

// --- encoding ------------------------------------------------------------------

// Writes `count` rows, row i read from first + i × step. libjpeg only reads
// input rows, whatever the non-const JSAMPROW says.
bool WriteRows(EncoderState* s, const unsigned char* first, std::ptrdiff_t step, JDIMENSION count) {
  if (setjmp(s->error.jump)) return false;
  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  JDIMENSION done = 0;
  while (done < count) {
    const JDIMENSION n = std::min(kBatch, count - done);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<unsigned char*>(first + static_cast<std::ptrdiff_t>(done + i) * step);
    const JDIMENSION put = jpeg_write_scanlines(&s->cinfo, rows, n);
    if (put == 0) JumpWithMessage(&s->error, "the encoder took no rows");  // only a suspending destination does that
    done += put;
  }
  return true;
}

// The metadata markers' bodies, without their identifiers.
struct MarkerBodies {
  const unsigned char* exif;  // TIFF structure; "Exif\0\0" goes before it
  unsigned exifLength;
  const unsigned char* xmp;
  unsigned xmpLength;
  const unsigned char* icc;
  unsigned iccLength;
};

bool WriteMarkers(EncoderState* s, const MarkerBodies* m, unsigned char* scratch) {
  if (setjmp(s->error.jump)) return false;
  if (m->exifLength > 0) {
    std::memcpy(scratch, kExifId, sizeof kExifId);
    std::memcpy(scratch + sizeof kExifId, m->exif, m->exifLength);
    jpeg_write_marker(&s->cinfo, JPEG_APP0 + 1, scratch, static_cast<unsigned>(sizeof kExifId) + m->exifLength);
  }
  if (m->xmpLength > 0) {
    std::memcpy(scratch, kXmpId, sizeof kXmpId);
    std::memcpy(scratch + sizeof kXmpId, m->xmp, m->xmpLength);
    jpeg_write_marker(&s->cinfo, JPEG_APP0 + 1, scratch, static_cast<unsigned>(sizeof kXmpId) + m->xmpLength);
  }
  // libjpeg-turbo splits the profile into numbered APP2 chunks.
  if (m->iccLength > 0) jpeg_write_icc_profile(&s->cinfo, m->icc, m->iccLength);
  return true;
}

const unsigned char* DataBytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

// --- errors ------------------------------------------------------------------------------

void JumpWithMessage(ErrorState* error, const char* text) {
  std::snprintf(error->message, sizeof error->message, "%s", text);
  std::longjmp(error->jump, 1);
}

void InstallErrorHandler(ErrorState* error, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&error->pub);
  error->pub.error_exit = OnError;
  error->pub.emit_message = OnMessage;
  error->message[0] = '\0';
  error->dataEnded = error->dataShort = error->dataCorrupt = error->inputFailed = error->tooMuchMissing = false;
  error->stopped = false;
}

void ThrowHeaderError(const QString& name, const ErrorState& error) {
  if (error.inputFailed) throw InputError(name, error);
  throw ImageFormatError(name, InLanguage("är ingen läsbar JPEG-fil (%1)", "is not a readable JPEG file (%1)").arg(LibraryMessage(error)));
}

void ThrowDecodeError(const QString& name, const ErrorState& error) {
  if (error.stopped) throw RunStopped();
  if (error.inputFailed) throw InputError(name, error);
  if (error.tooMuchMissing) throw TooMuchMissingError(name);
  throw ImageFormatError(name, InLanguage("kan inte avkodas som JPEG (%1)", "cannot be decoded as JPEG (%1)").arg(LibraryMessage(error)));
}

ImageFormatError EncodeError(const QString& name, const ErrorState& error) {
  return ImageFormatError(name, InLanguage("kan inte kodas som JPEG (%1)", "cannot be encoded as JPEG (%1)").arg(LibraryMessage(error)));
}

ImageFormatError EmptyPictureError(const QString& name) {
  return ImageFormatError(name, QStringLiteral("an empty picture cannot be written as JPEG"));
}

// --- metadata markers -------------------------------------------------------------

MarkerCollection::MarkerCollection() : body_(kMaxMarkerBody) {}

bool MarkerCollection::Note(int code, const unsigned char* body, unsigned length) noexcept {
  try {
    const auto bytes = [](const unsigned char* p, unsigned n) {
      return QByteArray(reinterpret_cast<const char*>(p), static_cast<qsizetype>(n));
    };
    if (code == JPEG_APP0 + 1) {
      // A marker body holds at most 65533 bytes, so neither block can
      // exceed its bound: the first of each is kept as it is.
      static_assert(kMaxMarkerBody - sizeof kExifId <= PhotoMetadataLimits::max_incl_exif_bytes);
      static_assert(kMaxMarkerBody - sizeof kXmpId <= PhotoMetadataLimits::max_incl_xmp_bytes);
      if (!exifSeen_ && length > sizeof kExifId && std::memcmp(body, kExifId, sizeof kExifId) == 0) {
        exifSeen_ = true;
        exif_ = bytes(body + sizeof kExifId, length - static_cast<unsigned>(sizeof kExifId));
      } else if (!xmpSeen_ && length > sizeof kXmpId && std::memcmp(body, kXmpId, sizeof kXmpId) == 0) {
        xmpSeen_ = true;
        xmp_ = bytes(body + sizeof kXmpId, length - static_cast<unsigned>(sizeof kXmpId));
      }
      return true;
    }
    constexpr unsigned kIccHead = sizeof kIccId + 2;
    if (length < kIccHead || std::memcmp(body, kIccId, sizeof kIccId) != 0) return true;
    const int number = body[sizeof kIccId];
    const int count = body[sizeof kIccId + 1];
    if (number == 0 || number > count || (iccCount_ != 0 && iccCount_ != count) || iccHas_[number]) {
      iccBroken_ = true;
      return true;
    }
    iccCount_ = count;
    iccHas_[number] = true;
    // Chunks beyond the profile's bound are counted, not kept: the profile
    // is dropped then anyway.
    iccBytes_ += static_cast<qsizetype>(length - kIccHead);
    if (!iccBroken_ && iccBytes_ <= PhotoMetadataLimits::max_incl_icc_bytes)
      icc_[number] = bytes(body + kIccHead, length - kIccHead);
    return true;
  } catch (...) {
    return false;
  }
}

PhotoMetadata MarkerCollection::Result() const {
  PhotoMetadata m;
  m.Exif = exif_;
  m.Xmp = xmp_;
  // The ICC profile: only when chunks 1 to the count are all there, each
  // once, and the whole stays within the limit.
  if (iccBroken_ || iccCount_ == 0 || iccBytes_ > PhotoMetadataLimits::max_incl_icc_bytes) return m;
  for (int n = 1; n <= iccCount_; ++n)
    if (!iccHas_[n]) return m;
  m.Icc.reserve(iccBytes_);
  for (int n = 1; n <= iccCount_; ++n) m.Icc.append(icc_[n]);
  return m;
}

// --- decoding ------------------------------------------------------------------

Decompressor::Decompressor(const JpegPicture::DecodeLimits& limits) noexcept {
  s_.maxInclScans = std::min(limits.max_incl_scans, ImageLimits::max_incl_jpeg_scans);
  s_.maxInclScanBlocks = std::min(limits.max_incl_scan_blocks, ImageLimits::max_incl_jpeg_scan_blocks);
}

Decompressor::~Decompressor() {
  jpeg_destroy_decompress(&s_.cinfo);
}

bool OpenAndReadHeader(DecoderState* s, jpeg_source_mgr* source) {
  InstallErrorHandler(&s->error, reinterpret_cast<j_common_ptr>(&s->cinfo));
  s->countedScan = 0;
  s->scanBlocks = 0;
  s->scannedComponents = 0;
  s->dataEndSeen = false;
  s->rowsGiven = 0;
  if (setjmp(s->error.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  if (s->markers) {
    jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 1, ReadAppMarker);
    jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 2, ReadAppMarker);
  }
  s->progress.progress_monitor = OnDecodeProgress;
  s->cinfo.progress = &s->progress;
  s->cinfo.src = source;
  jpeg_read_header(&s->cinfo, TRUE);
  s->multiScan = jpeg_has_multiple_scans(&s->cinfo) != FALSE;
  return true;
}

HeaderFacts FactsOf(const DecoderState& s) {
  HeaderFacts f;
  // jpeg_read_header refuses sides of 0 or beyond 65500, so both fit in int.
  f.width = static_cast<int>(s.cinfo.image_width);
  f.height = static_cast<int>(s.cinfo.image_height);
  f.grayscale = s.cinfo.jpeg_color_space == JCS_GRAYSCALE;
  f.multiScan = s.multiScan;
  f.coefficientBytes = CoefficientBytesOf(s);
  f.components = s.cinfo.num_components;
  f.adobeMarker = s.cinfo.saw_Adobe_marker != FALSE;
  return f;
}

void RefuseBeyondLimits(Decompressor& d, const QString& name, const JpegPicture::DecodeLimits& limits) {
  jpeg_decompress_struct& cinfo = d->cinfo;
  const auto pixels = CheckedMul(cinfo.image_width, cinfo.image_height);
  if (!pixels || *pixels > std::min(limits.max_incl_pixels, ImageLimits::max_incl_streamed_pixels))
    throw ImageFormatError(name, InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot", "picture of %1 × %2 pixels is larger than this program accepts")
                                     .arg(cinfo.image_width)
                                     .arg(cinfo.image_height));
  // A file of several scans keeps every coefficient of the picture until
  // its last scan is in; libjpeg allocates them all in jpeg_start_decompress
  // and fills what the file lacks. Refused here, from the header, when they
  // exceed the limit. libjpeg gets the same limit (and room for its rows of
  // working buffers) as max_memory_to_use: it then refuses arrays beyond it
  // itself (it would need a backing store, which this build does not have),
  // so the bound holds even where this count and the library's differ.
  const std::uint64_t coefficients = CoefficientBytesOf(*d.get());
  // The limit is the caller's memory budget; far beyond any memory, it
  // stays a number libjpeg can hold.
  const std::uint64_t memoryLimit =
      std::min<std::uint64_t>(limits.max_incl_memory_bytes,
                              static_cast<std::uint64_t>(std::numeric_limits<long>::max()) - kWorkingRowsBytes);
  if (coefficients > memoryLimit) throw MemoryError(name, cinfo, coefficients, memoryLimit);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit + kWorkingRowsBytes);
}

void StartDecoding(Decompressor& d, const QString& name) {
  if (StartDecompress(d.get())) return;
  if (d->error.stopped) throw RunStopped();
  if (d->error.pub.msg_code == JERR_NO_BACKING_STORE && !d->error.inputFailed)
    throw ImageFormatError(name, QStringLiteral("would need more than the %1 MiB of memory allowed to decode (%2)")
                                     .arg(MiBDown(static_cast<std::uint64_t>(d->cinfo.mem->max_memory_to_use)))
                                     .arg(LibraryMessage(d->error)));
  ThrowDecodeError(name, d->error);
}

void StartFullDecoding(Decompressor& d, const QString& name, const JpegPicture::DecodeLimits& limits) {
  jpeg_decompress_struct& cinfo = d->cinfo;
  const int components = cinfo.num_components;
  if (components != 1 && components != 3 && components != 4)
    throw ImageFormatError(name,
                           QStringLiteral("has %1 colour components; only 1, 3 and 4 can be read").arg(components));
  RefuseBeyondLimits(d, name, limits);
  const bool gray = components == 1;
  const bool inks = components == 4;

  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  cinfo.do_block_smoothing = TRUE;
  cinfo.dct_method = JDCT_FLOAT;  // this build's default is the integer method
  cinfo.do_fancy_upsampling = TRUE;
  if (gray) {
    // 236 evenly spaced levels, Floyd–Steinberg dithered: level j is
    // (255 × j + 117) div 235. The dithering carries its error from row to
    // row, so the rows must be decoded top row first, as they come.
    cinfo.quantize_colors = TRUE;
    cinfo.desired_number_of_colors = 236;
    cinfo.two_pass_quantize = FALSE;
    cinfo.dither_mode = JDITHER_FS;
  } else if (inks) {
    // CMYK as it is stored, or YCCK turned into CMYK by the library; the
    // conversion to red, green and blue follows row by row.
    cinfo.out_color_space = JCS_CMYK;
  } else {
    // The working bitmap's 24-bit order; converted from YCbCr or taken as RGB
    // as the library decides from the file's markers.
    cinfo.out_color_space = JCS_EXT_BGR;
  }
  StartDecoding(d, name);

  const int expectComponents = gray ? 1 : (inks ? 4 : 3);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != expectComponents || (gray && cinfo.colormap == nullptr))
    throw InternalError("libjpeg chose an output layout other than the one requested");
}

PixelLayout OutputLayout(const jpeg_decompress_struct& cinfo, const QString& name) {
  const bool gray = cinfo.num_components == 1;
  PixelLayout layout = RowLayout(static_cast<int>(cinfo.output_width), gray ? 8 : 24, name);
  // A density in dots per inch or centimetre is the picture's resolution,
  // as a BMP file's pixels per metre are; an aspect ratio alone is none.
  if (cinfo.saw_JFIF_marker) {
    const std::int32_t x = PelsPerMeterOf(cinfo.density_unit, cinfo.X_density);
    const std::int32_t y = PelsPerMeterOf(cinfo.density_unit, cinfo.Y_density);
    if (x > 0 && y > 0) {
      layout.XPelsPerMeter = x;
      layout.YPelsPerMeter = y;
    }
  }
  if (gray) {
    std::vector<PixelColor> table;
    table.reserve(static_cast<std::size_t>(cinfo.actual_number_of_colors));
    for (int j = 0; j < cinfo.actual_number_of_colors; ++j) {
      const int level = cinfo.colormap[0][j];
      table.push_back(MakeColor(level, level, level));
    }
    layout.ColorTable = std::move(table);
  }
  return layout;
}

void DecodeRows(Decompressor& d, const CmykToRgb* inks, std::vector<std::uint8_t>& inkRows, unsigned char* top,
                std::ptrdiff_t step, JDIMENSION count, const QString& name) {
  jpeg_decompress_struct& cinfo = d->cinfo;
  if (count > cinfo.output_height - cinfo.output_scanline)
    throw InternalError("rows asked beyond the last row of a JPEG picture");
  if (!inks) {
    if (!ReadRows(d.get(), top, step, count)) ThrowDecodeError(name, d->error);
    return;
  }
  // Four samples a pixel in, three out: a few rows at a time through the
  // scratch rows.
  constexpr JDIMENSION kBatch = 16;
  const std::size_t rowBytes = std::size_t{4} * cinfo.output_width;
  inkRows.resize(rowBytes * kBatch);
  JDIMENSION done = 0;
  while (done < count) {
    const JDIMENSION n = std::min(kBatch, count - done);
    if (!ReadRows(d.get(), inkRows.data(), static_cast<std::ptrdiff_t>(rowBytes), n))
      ThrowDecodeError(name, d->error);
    for (JDIMENSION i = 0; i < n; ++i)
      inks->Convert(inkRows.data() + i * rowBytes, top + static_cast<std::ptrdiff_t>(done + i) * step,
                    cinfo.output_width);
    done += n;
  }
}

// What was filled in, judged before the end marker is looked for: a file
// whose data are all there but whose end marker is missing ends early too,
// yet nothing of the picture is made up. The library zeroes what a scan
// lacks (a short scan) and never sees what a file cut off between scans
// would have sent.
ReadGaps JudgeGaps(const DecoderState& s) {
  const ErrorState& e = s.error;
  ReadGaps gaps;
  gaps.EndedEarly = e.dataEnded && (e.dataShort || !AllCoefficientsSent(s));
  gaps.DamagedData = e.dataCorrupt || (e.dataShort && !e.dataEnded);
  return gaps;
}

bool FinishDecompress(DecoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

// --- encoding ------------------------------------------------------------------

Compressor::~Compressor() {
  jpeg_destroy_compress(&s_.cinfo);
}

int ClampedQuality(int quality) noexcept {
  return std::clamp(quality, 1, 100);
}

// The rows are handed over as blue, green, red in memory, the order of the
// working bitmap's 24-bit rows; JCS_EXT_BGR makes the library read them as
// red-green-blue samples, so the result equals feeding RGB rows.
bool StartCompress(EncoderState* s, jpeg_destination_mgr* destination, JDIMENSION width, JDIMENSION height,
                   int quality, bool fullChroma, JfifDensity density) {
  InstallErrorHandler(&s->error, reinterpret_cast<j_common_ptr>(&s->cinfo));
  if (setjmp(s->error.jump)) return false;
  jpeg_create_compress(&s->cinfo);
  s->cinfo.dest = destination;
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = 3;
  s->cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  s->cinfo.dct_method = JDCT_FLOAT;  // jpeg_set_defaults picks the integer DCT
  s->cinfo.density_unit = density.unit;
  s->cinfo.X_density = density.x;
  s->cinfo.Y_density = density.y;
  if (fullChroma) {
    // jpeg_set_defaults samples luma 2 × 2 against chroma 1 × 1; equal
    // factors keep every chroma sample.
    s->cinfo.comp_info[0].h_samp_factor = 1;
    s->cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&s->cinfo, TRUE);
  return true;
}

bool WriteMetadata(EncoderState* s, const PhotoMetadata& metadata) {
  if (metadata.Empty()) return true;
  // A block beyond what its markers hold is left out rather than cut.
  const auto fits = [](const QByteArray& b, qsizetype maxIncl) { return b.size() <= maxIncl ? b.size() : 0; };
  const MarkerBodies m{
      DataBytes(metadata.Exif), static_cast<unsigned>(fits(metadata.Exif, PhotoMetadataLimits::max_incl_exif_bytes)),
      DataBytes(metadata.Xmp), static_cast<unsigned>(fits(metadata.Xmp, PhotoMetadataLimits::max_incl_xmp_bytes)),
      DataBytes(metadata.Icc), static_cast<unsigned>(fits(metadata.Icc, PhotoMetadataLimits::max_incl_icc_bytes))};
  std::vector<unsigned char> scratch(65535);
  return WriteMarkers(s, &m, scratch.data());
}

bool WritePictureRows(EncoderState* s, const WorkingBitmap& picture, int count, std::vector<unsigned char>& scratch) {
  if (count <= 0) return true;
  if (picture.BitsPerPixel() == 24 && !picture.Masks()) {
    // The rows are the library's input as they are.
    const auto stride = static_cast<std::ptrdiff_t>(picture.Stride());
    return WriteRows(s, picture.ScanLine(0), picture.TopDown() ? stride : -stride, static_cast<JDIMENSION>(count));
  }
  // Every other layout goes through pixel reads, so the file shows the
  // colours that the picture shows: indexed pixels through the table,
  // 16-bit channels widened, the fourth byte of 32-bit pixels dropped.
  constexpr int kBatch = 16;
  const int width = picture.Width();
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  scratch.resize(rowBytes * kBatch);
  for (int y0 = 0; y0 < count; y0 += kBatch) {
    const int n = std::min(kBatch, count - y0);
    for (int i = 0; i < n; ++i) {
      unsigned char* out = scratch.data() + static_cast<std::size_t>(i) * rowBytes;
      for (int x = 0; x < width; ++x) {
        const PixelColor c = picture.GetPixel(x, y0 + i);
        *out++ = static_cast<unsigned char>(c >> 16);
        *out++ = static_cast<unsigned char>(c >> 8);
        *out++ = static_cast<unsigned char>(c);
      }
    }
    if (!WriteRows(s, scratch.data(), static_cast<std::ptrdiff_t>(rowBytes), static_cast<JDIMENSION>(n))) return false;
  }
  return true;
}

bool FinishCompress(EncoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_finish_compress(&s->cinfo);
  return true;
}

}  // namespace velmora::jpeg
