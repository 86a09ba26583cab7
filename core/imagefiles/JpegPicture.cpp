#include "core/imagefiles/JpegPicture.h"

#include "core/imagefiles/CmykColors.h"
#include "core/support/Errors.h"
#include "core/support/Language.h"
#include "core/support/FileIO.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

// Structure layouts and defaults differ between interface versions; the
// parameters below are chosen for 62.
static_assert(JPEG_LIB_VERSION == 62, "libjpeg interface version 62 required");
static_assert(BITS_IN_JSAMPLE == 8, "libjpeg with 8-bit samples required");

namespace velmora {
namespace {

// libjpeg reports errors through error_exit, which must not return. It jumps
// back to the setjmp of the small "guarded" function that called into the
// library. Those functions below hold only plain data, so the jump skips no
// destructor; the C++ code around them turns a false result into an exception
// and destroys the libjpeg object through an owner class. No exception ever
// passes through the library's C frames.

struct ErrorState {
  jpeg_error_mgr pub;  // first: libjpeg hands our callbacks a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // The warnings that tell what the library filled in while decoding.
  bool dataEnded;    // the data ran out; the source supplied an end marker
  bool dataShort;    // a scan's coded data stopped before its blocks did; they were zeroed
  bool dataCorrupt;  // undecodable codes or lost restart markers; data were skipped
};

[[noreturn]] void JumpWithMessage(ErrorState* error, const char* text) {
  std::snprintf(error->message, sizeof error->message, "%s", text);
  std::longjmp(error->jump, 1);
}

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

void InstallErrorHandler(ErrorState* error, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&error->pub);
  error->pub.error_exit = OnError;
  error->pub.emit_message = OnMessage;
  error->message[0] = '\0';
  error->dataEnded = error->dataShort = error->dataCorrupt = false;
}

// --- metadata markers -------------------------------------------------------------

// Where the metadata of a file lie in its data: libjpeg reads from the data in
// memory (jpeg_mem_src), so a marker's body is a stretch of them and nothing
// is copied while the header is read. Only the first EXIF and XMP markers
// count; ICC profile chunks are placed by their sequence number.
struct Stretch {
  const unsigned char* data;
  unsigned length;
};
struct MarkerStretches {
  Stretch exif;     // after "Exif\0\0"
  Stretch xmp;      // after the XMP namespace and its terminating zero
  Stretch icc[256];  // chunk n (1 to 255) after "ICC_PROFILE\0", n and the count
  int iccCount;      // the chunk count the first ICC marker gave
  bool iccBroken;    // counts that disagree, a number out of range or given twice
};
static_assert(std::is_trivially_destructible_v<MarkerStretches>);

constexpr unsigned char kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // with its zero: 29 bytes
constexpr char kIccId[] = "ICC_PROFILE";                   // with its zero: 12 bytes

void NoteMarker(MarkerStretches* m, int code, const unsigned char* body, unsigned length) {
  if (code == JPEG_APP0 + 1) {
    if (!m->exif.data && length > sizeof kExifId && std::memcmp(body, kExifId, sizeof kExifId) == 0)
      m->exif = {body + sizeof kExifId, length - static_cast<unsigned>(sizeof kExifId)};
    else if (!m->xmp.data && length > sizeof kXmpId && std::memcmp(body, kXmpId, sizeof kXmpId) == 0)
      m->xmp = {body + sizeof kXmpId, length - static_cast<unsigned>(sizeof kXmpId)};
    return;
  }
  constexpr unsigned kIccHead = sizeof kIccId + 2;
  if (length < kIccHead || std::memcmp(body, kIccId, sizeof kIccId) != 0) return;
  const int number = body[sizeof kIccId];
  const int count = body[sizeof kIccId + 1];
  if (number == 0 || number > count || (m->iccCount != 0 && m->iccCount != count) || m->icc[number].data) {
    m->iccBroken = true;
    return;
  }
  m->iccCount = count;
  m->icc[number] = {body + kIccHead, length - kIccHead};
}

// The ICC profile of the chunks found: only when chunks 1 to the count are
// all there, each once, and the whole stays within the limit.
QByteArray AssembleIcc(const MarkerStretches& m) {
  if (m.iccBroken || m.iccCount == 0) return {};
  std::uint64_t total = 0;
  for (int n = 1; n <= m.iccCount; ++n) {
    if (!m.icc[n].data) return {};
    total += m.icc[n].length;
  }
  if (total > static_cast<std::uint64_t>(PhotoMetadataLimits::max_incl_icc_bytes)) return {};
  QByteArray icc;
  icc.reserve(static_cast<qsizetype>(total));
  for (int n = 1; n <= m.iccCount; ++n)
    icc.append(reinterpret_cast<const char*>(m.icc[n].data), static_cast<qsizetype>(m.icc[n].length));
  return icc;
}

QByteArray Copy(const Stretch& s, qsizetype maxIncl) {
  if (!s.data || s.length > static_cast<unsigned long long>(maxIncl)) return {};
  return QByteArray(reinterpret_cast<const char*>(s.data), static_cast<qsizetype>(s.length));
}

// --- decoding ------------------------------------------------------------------

struct DecoderState {
  jpeg_decompress_struct cinfo;  // first: the progress monitor finds the rest from it
  ErrorState error;
  jpeg_progress_mgr progress;
  MarkerStretches* markers;  // where APP1 and APP2 markers are noted; none: libjpeg skips them
  bool multiScan;
  // The bounds on the scans and the work counted against them.
  int maxInclScans;
  std::uint64_t maxInclScanBlocks;
  std::uint64_t scanBlocks;   // blocks walked by the scans started so far
  int countedScan;            // the last scan counted in scanBlocks
  unsigned scannedComponents; // bit i: component i appeared in a scan
};
static_assert(std::is_trivially_destructible_v<DecoderState>);

// Every scan walks each block of its components, whether or not it holds
// data, so a few kilobytes of empty scans over a large picture could keep the
// decoder busy for minutes. libjpeg calls this before each row of blocks it
// takes in; a scan is counted when it starts and refused before it is walked
// when it would bring the scans over their count or their blocks.
void OnDecodeProgress(j_common_ptr common) {
  auto* s = reinterpret_cast<DecoderState*>(common);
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
// notes where the marker's body lies and skips it, as libjpeg would. A body
// that the data do not hold whole (the file ends inside it) is not noted.
boolean ReadAppMarker(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<DecoderState*>(cinfo);
  unsigned high = 0;
  unsigned low = 0;
  if (!NextByte(cinfo, high) || !NextByte(cinfo, low)) return FALSE;
  const long length = static_cast<long>(high << 8 | low) - 2;
  if (length <= 0) return TRUE;
  jpeg_source_mgr* src = cinfo->src;
  if (s->markers && static_cast<std::size_t>(length) <= src->bytes_in_buffer)
    NoteMarker(s->markers, cinfo->unread_marker, src->next_input_byte, static_cast<unsigned>(length));
  (*src->skip_input_data)(cinfo, length);
  return TRUE;
}

// Creates the decompressor over the data in memory and reads the header with
// an image required. jpeg_mem_src ends the data with an EOI marker (and a
// warning), so a truncated file still decodes.
bool OpenAndReadHeader(DecoderState* s, const unsigned char* data, unsigned long size) {
  InstallErrorHandler(&s->error, reinterpret_cast<j_common_ptr>(&s->cinfo));
  s->countedScan = 0;
  s->scanBlocks = 0;
  s->scannedComponents = 0;
  if (setjmp(s->error.jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  if (s->markers) {
    jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 1, ReadAppMarker);
    jpeg_set_marker_processor(&s->cinfo, JPEG_APP0 + 2, ReadAppMarker);
  }
  s->progress.progress_monitor = OnDecodeProgress;
  s->cinfo.progress = &s->progress;
  jpeg_mem_src(&s->cinfo, data, size);
  jpeg_read_header(&s->cinfo, TRUE);
  s->multiScan = jpeg_has_multiple_scans(&s->cinfo) != FALSE;
  return true;
}

bool StartDecompress(DecoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_start_decompress(&s->cinfo);
  return true;
}

// Reads every row, top row first, row y going to top + y × step.
bool ReadAllRows(DecoderState* s, unsigned char* top, std::ptrdiff_t step) {
  if (setjmp(s->error.jump)) return false;
  constexpr JDIMENSION kBatch = 16;
  JSAMPROW rows[kBatch];
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    const JDIMENSION first = s->cinfo.output_scanline;
    const JDIMENSION count = std::min(kBatch, s->cinfo.output_height - first);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = top + static_cast<std::ptrdiff_t>(first + i) * step;
    if (jpeg_read_scanlines(&s->cinfo, rows, count) == 0)
      JumpWithMessage(&s->error, "the decoder delivered no rows");  // only a suspending source does that
  }
  return true;
}

// Reads up to `count` rows into `rows`; `*got` tells how many came.
bool ReadRowBatch(DecoderState* s, JSAMPROW* rows, JDIMENSION count, JDIMENSION* got) {
  if (setjmp(s->error.jump)) return false;
  *got = jpeg_read_scanlines(&s->cinfo, rows, count);
  if (*got == 0) JumpWithMessage(&s->error, "the decoder delivered no rows");  // only a suspending source does that
  return true;
}

bool FinishDecompress(DecoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_finish_decompress(&s->cinfo);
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

/// Owns a decompressor; jpeg_destroy_decompress is safe on a zeroed or
/// half-created object, so it runs on every path.
class Decompressor {
public:
  // The limits can be lowered, never raised beyond the program-wide ones.
  explicit Decompressor(const JpegPicture::DecodeLimits& limits) noexcept {
    s_.maxInclScans = std::min(limits.max_incl_scans, ImageLimits::max_incl_jpeg_scans);
    s_.maxInclScanBlocks = std::min(limits.max_incl_scan_blocks, ImageLimits::max_incl_jpeg_scan_blocks);
  }
  ~Decompressor() { jpeg_destroy_decompress(&s_.cinfo); }
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  DecoderState* operator->() noexcept { return &s_; }
  DecoderState* get() noexcept { return &s_; }

private:
  DecoderState s_{};
};

// --- encoding ------------------------------------------------------------------

struct EncoderState {
  jpeg_compress_struct cinfo;  // first: the destination callbacks find the rest from it
  ErrorState error;
  jpeg_destination_mgr destination;
  QByteArray* out;  // owned by the caller; grows in place (realloc), so no copy at the end
};
static_assert(std::is_trivially_destructible_v<EncoderState>);

// Resizing may throw std::bad_alloc, which must not cross the library's
// frames: it becomes false here and a libjpeg error in the caller.
bool ResizeOutput(QByteArray* out, qsizetype size) noexcept {
  try {
    out->resize(size);
    return true;
  } catch (...) {
    return false;
  }
}

EncoderState* StateOf(j_compress_ptr cinfo) {
  return reinterpret_cast<EncoderState*>(cinfo);
}

void PointDestinationAt(EncoderState* s, qsizetype used) {
  s->destination.next_output_byte = reinterpret_cast<JOCTET*>(s->out->data()) + used;
  s->destination.free_in_buffer = static_cast<std::size_t>(s->out->size() - used);
}

void InitDestination(j_compress_ptr cinfo) {
  EncoderState* s = StateOf(cinfo);
  if (!ResizeOutput(s->out, qsizetype{1} << 16)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  PointDestinationAt(s, 0);
}

// Called when the buffer is full; doubling keeps the number of calls small.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  EncoderState* s = StateOf(cinfo);
  const qsizetype used = s->out->size();
  if (used > std::numeric_limits<qsizetype>::max() / 2 || !ResizeOutput(s->out, used * 2))
    ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  PointDestinationAt(s, used);
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  EncoderState* s = StateOf(cinfo);
  const qsizetype used = s->out->size() - static_cast<qsizetype>(s->destination.free_in_buffer);
  if (!ResizeOutput(s->out, used)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
}

// The rows are handed over as blue, green, red in memory, the order of the
// working bitmap's 24-bit rows; JCS_EXT_BGR makes the library read them as
// red-green-blue samples, so the result equals feeding RGB rows.
bool StartCompress(EncoderState* s, JDIMENSION width, JDIMENSION height, int quality, bool fullChroma) {
  InstallErrorHandler(&s->error, reinterpret_cast<j_common_ptr>(&s->cinfo));
  if (setjmp(s->error.jump)) return false;
  jpeg_create_compress(&s->cinfo);
  s->destination.init_destination = InitDestination;
  s->destination.empty_output_buffer = EmptyOutputBuffer;
  s->destination.term_destination = TermDestination;
  s->cinfo.dest = &s->destination;
  s->cinfo.image_width = width;
  s->cinfo.image_height = height;
  s->cinfo.input_components = 3;
  s->cinfo.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&s->cinfo);
  jpeg_set_quality(&s->cinfo, quality, TRUE);
  s->cinfo.dct_method = JDCT_FLOAT;  // jpeg_set_defaults picks the integer DCT
  if (fullChroma) {
    // jpeg_set_defaults samples luma 2 × 2 against chroma 1 × 1; equal
    // factors keep every chroma sample.
    s->cinfo.comp_info[0].h_samp_factor = 1;
    s->cinfo.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&s->cinfo, TRUE);
  return true;
}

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

// The metadata markers, after the JFIF marker that jpeg_start_compress wrote.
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

bool FinishCompress(EncoderState* s) {
  if (setjmp(s->error.jump)) return false;
  jpeg_finish_compress(&s->cinfo);
  return true;
}

/// Owns a compressor writing into `out`.
class Compressor {
public:
  explicit Compressor(QByteArray* out) noexcept { s_.out = out; }
  ~Compressor() { jpeg_destroy_compress(&s_.cinfo); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  EncoderState* operator->() noexcept { return &s_; }
  EncoderState* get() noexcept { return &s_; }

private:
  EncoderState s_{};
};

QString LibraryMessage(const ErrorState& error) {
  return QString::fromLatin1(error.message);
}

ImageFormatError HeaderError(const QString& name, const ErrorState& error) {
  return ImageFormatError(name, InLanguage("är ingen läsbar JPEG-fil (%1)", "is not a readable JPEG file (%1)").arg(LibraryMessage(error)));
}

ImageFormatError DecodeError(const QString& name, const ErrorState& error) {
  return ImageFormatError(name, InLanguage("kan inte avkodas som JPEG (%1)", "cannot be decoded as JPEG (%1)").arg(LibraryMessage(error)));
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

ImageFormatError EncodeError(const QString& name, const ErrorState& error) {
  return ImageFormatError(name, InLanguage("kan inte kodas som JPEG (%1)", "cannot be encoded as JPEG (%1)").arg(LibraryMessage(error)));
}

unsigned long DataSize(const QByteArray& data) {
  static_assert(sizeof(unsigned long) >= sizeof(qsizetype));
  return static_cast<unsigned long>(data.size());
}

const unsigned char* DataBytes(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

}  // namespace

// --- JpegPicture ---------------------------------------------------------------

void JpegPicture::LoadFromFile(const QString& path) {
  LoadFromData(ReadWholeFile(path), path);
}

void JpegPicture::LoadFromData(QByteArray data, const QString& name) {
  int width = 0;
  int height = 0;
  bool grayscale = false;
  bool multiScan = false;
  std::uint64_t coefficientBytes = 0;
  int components = 0;
  bool adobe = false;
  PhotoMetadata metadata;
  if (!data.isEmpty()) {
    Decompressor d(limits_);
    MarkerStretches markers{};
    d->markers = &markers;
    if (!OpenAndReadHeader(d.get(), DataBytes(data), DataSize(data))) throw HeaderError(name, d->error);
    // jpeg_read_header refuses sides of 0 or beyond 65500, so both fit in int.
    width = static_cast<int>(d->cinfo.image_width);
    height = static_cast<int>(d->cinfo.image_height);
    grayscale = d->cinfo.jpeg_color_space == JCS_GRAYSCALE;
    multiScan = d->multiScan;
    coefficientBytes = CoefficientBytesOf(*d.get());
    components = d->cinfo.num_components;
    adobe = d->cinfo.saw_Adobe_marker != FALSE;
    // The stretches point into `data`: copied out here, before it moves.
    metadata.Exif = Copy(markers.exif, PhotoMetadataLimits::max_incl_exif_bytes);
    metadata.Xmp = Copy(markers.xmp, PhotoMetadataLimits::max_incl_xmp_bytes);
    metadata.Icc = AssembleIcc(markers);
  }
  data_ = std::move(data);
  name_ = name;
  bitmap_.Release();
  hasBitmap_ = false;
  width_ = width;
  height_ = height;
  grayscale_ = grayscale;
  multiScan_ = multiScan;
  coefficientBytes_ = coefficientBytes;
  components_ = components;
  adobeMarker_ = adobe;
  metadata_ = std::move(metadata);
  gaps_ = ReadGaps();
}

void JpegPicture::Assign(const WorkingBitmap& bitmap) {
  Assign(WorkingBitmap(bitmap));
}

void JpegPicture::Assign(WorkingBitmap&& bitmap) {
  data_.clear();
  name_.clear();
  width_ = bitmap.Width();
  height_ = bitmap.Height();
  grayscale_ = false;
  multiScan_ = false;
  coefficientBytes_ = 0;
  components_ = 0;
  adobeMarker_ = false;
  metadata_ = PhotoMetadata();
  gaps_ = ReadGaps();
  bitmap_ = std::move(bitmap);
  bitmap.Release();  // a moved-from WorkingBitmap keeps its size but no pixels
  hasBitmap_ = true;
}

void JpegPicture::SetMetadata(PhotoMetadata metadata) {
  metadata_ = std::move(metadata);
}

void JpegPicture::SetQuality(int quality) noexcept {
  quality_ = std::clamp(quality, 1, 100);
}

const WorkingBitmap& JpegPicture::Bitmap() {
  Decode();
  return bitmap_;
}

WorkingBitmap JpegPicture::TakeBitmap() {
  Decode();
  WorkingBitmap taken = std::move(bitmap_);
  bitmap_.Release();
  hasBitmap_ = false;
  return taken;
}

void JpegPicture::Decode() {
  if (hasBitmap_) return;
  Decompressor d(limits_);
  // An empty file reaches the library too, which refuses it as empty input.
  if (!OpenAndReadHeader(d.get(), DataBytes(data_), DataSize(data_))) throw DecodeError(name_, d->error);

  jpeg_decompress_struct& cinfo = d->cinfo;
  const int components = cinfo.num_components;
  if (components != 1 && components != 3 && components != 4)
    throw ImageFormatError(name_,
                           QStringLiteral("has %1 colour components; only 1, 3 and 4 can be read").arg(components));
  const auto pixels = CheckedMul(cinfo.image_width, cinfo.image_height);
  if (!pixels || *pixels > std::min(limits_.max_incl_pixels, ImageLimits::max_incl_pixels))
    throw ImageFormatError(name_, InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot", "picture of %1 × %2 pixels is larger than this program accepts")
                                      .arg(cinfo.image_width)
                                      .arg(cinfo.image_height));
  const bool gray = components == 1;
  const bool inks = components == 4;

  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  cinfo.do_block_smoothing = TRUE;
  cinfo.dct_method = JDCT_FLOAT;  // this build's default is the integer method
  cinfo.do_fancy_upsampling = TRUE;
  if (gray) {
    // 236 evenly spaced levels, Floyd–Steinberg dithered: level j is
    // (255 × j + 117) div 235.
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
  // A file of several scans keeps every coefficient of the picture until
  // its last scan is in; libjpeg allocates them all in jpeg_start_decompress
  // and fills what the file lacks. Refused here, from the header, when they
  // exceed the limit. libjpeg gets the same limit (and room for its rows of
  // working buffers) as max_memory_to_use: it then refuses arrays beyond it
  // itself (it would need a backing store, which this build does not have),
  // so the bound holds even where this count and the library's differ.
  const std::uint64_t coefficients = CoefficientBytesOf(*d.get());
  const std::uint64_t memoryLimit = std::min(limits_.max_incl_memory_bytes, ImageLimits::max_incl_jpeg_memory_bytes);
  if (coefficients > memoryLimit) throw MemoryError(name_, cinfo, coefficients, memoryLimit);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit + kWorkingRowsBytes);
  if (!StartDecompress(d.get())) {
    if (d->error.pub.msg_code == JERR_NO_BACKING_STORE)
      throw ImageFormatError(name_, QStringLiteral("would need more than the %1 MiB of memory allowed to decode (%2)")
                                        .arg(MiBDown(memoryLimit + kWorkingRowsBytes))
                                        .arg(LibraryMessage(d->error)));
    throw DecodeError(name_, d->error);
  }

  const int expectComponents = gray ? 1 : (inks ? 4 : 3);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != expectComponents || (gray && cinfo.colormap == nullptr))
    throw InternalError("libjpeg chose an output layout other than the one requested");

  WorkingBitmap picture;
  picture.Create(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), gray ? 8 : 24,
                 name_);
  if (gray) {
    std::vector<PixelColor> table;
    table.reserve(static_cast<std::size_t>(cinfo.actual_number_of_colors));
    for (int j = 0; j < cinfo.actual_number_of_colors; ++j) {
      const int level = cinfo.colormap[0][j];
      table.push_back(MakeColor(level, level, level));
    }
    picture.SetColorTable(std::move(table));
  }
  // Bottom-up storage: the top row is stored last and each next row one
  // stride below it.
  const auto step = -static_cast<std::ptrdiff_t>(picture.Stride());
  if (inks) {
    // The profile, when the file carries one for its inks, converts them;
    // it describes the four samples only, so it does not stay with the
    // red, green and blue picture.
    const CmykToRgb convert(metadata_.Icc, cinfo.saw_Adobe_marker != FALSE);
    constexpr JDIMENSION kBatch = 16;
    const std::size_t rowBytes = std::size_t{4} * cinfo.output_width;
    std::vector<std::uint8_t> batch(rowBytes * kBatch);
    JSAMPROW rows[kBatch];
    for (JDIMENSION i = 0; i < kBatch; ++i) rows[i] = batch.data() + i * rowBytes;
    while (cinfo.output_scanline < cinfo.output_height) {
      const JDIMENSION first = cinfo.output_scanline;
      JDIMENSION got = 0;
      if (!ReadRowBatch(d.get(), rows, std::min(kBatch, cinfo.output_height - first), &got))
        throw DecodeError(name_, d->error);
      for (JDIMENSION i = 0; i < got; ++i)
        convert.Convert(rows[i], picture.ScanLine(static_cast<int>(first + i)), cinfo.output_width);
    }
    metadata_.Icc.clear();
  } else if (!ReadAllRows(d.get(), picture.ScanLine(0), step)) {
    throw DecodeError(name_, d->error);
  }

  // What was filled in, judged before the end marker is looked for: a file
  // whose data are all there but whose end marker is missing ends early too,
  // yet nothing of the picture is made up. The library zeroes what a scan
  // lacks (a short scan) and never sees what a file cut off between scans
  // would have sent.
  const ErrorState& e = d->error;
  const bool allSent = AllCoefficientsSent(*d.get());
  ReadGaps gaps;
  gaps.EndedEarly = e.dataEnded && (e.dataShort || !allSent);
  gaps.DamagedData = e.dataCorrupt || (e.dataShort && !e.dataEnded);
  if (!FinishDecompress(d.get())) throw DecodeError(name_, d->error);

  bitmap_ = std::move(picture);
  hasBitmap_ = true;
  gaps_ = gaps;
}

void JpegPicture::Compress(const QString& what) {
  if (!data_.isEmpty()) return;
  const WorkingBitmap& source = bitmap_;
  if (!hasBitmap_ || source.Empty())
    throw ImageFormatError(what, QStringLiteral("an empty picture cannot be written as JPEG"));

  const int width = source.Width();
  const int height = source.Height();
  QByteArray stream;
  Compressor c(&stream);
  if (!StartCompress(c.get(), static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height), quality_,
                     fullChroma_))
    throw EncodeError(what, c->error);
  if (!metadata_.Empty()) {
    // A block beyond what its markers hold is left out rather than cut.
    const auto fits = [](const QByteArray& b, qsizetype maxIncl) { return b.size() <= maxIncl ? b.size() : 0; };
    const MarkerBodies m{
        DataBytes(metadata_.Exif), static_cast<unsigned>(fits(metadata_.Exif, PhotoMetadataLimits::max_incl_exif_bytes)),
        DataBytes(metadata_.Xmp), static_cast<unsigned>(fits(metadata_.Xmp, PhotoMetadataLimits::max_incl_xmp_bytes)),
        DataBytes(metadata_.Icc), static_cast<unsigned>(fits(metadata_.Icc, PhotoMetadataLimits::max_incl_icc_bytes))};
    std::vector<unsigned char> scratch(65535);
    if (!WriteMarkers(c.get(), &m, scratch.data())) throw EncodeError(what, c->error);
  }

  if (source.BitsPerPixel() == 24 && !source.Masks()) {
    // The rows are the library's input as they are.
    const auto stride = static_cast<std::ptrdiff_t>(source.Stride());
    if (!WriteRows(c.get(), source.ScanLine(0), source.TopDown() ? stride : -stride,
                   static_cast<JDIMENSION>(height)))
      throw EncodeError(what, c->error);
  } else {
    // Every other layout goes through pixel reads, so the file shows the
    // colours that the picture shows: indexed pixels through the table,
    // 16-bit channels widened, the fourth byte of 32-bit pixels dropped.
    constexpr int kBatch = 16;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> rows(rowBytes * kBatch);
    for (int y0 = 0; y0 < height; y0 += kBatch) {
      const int n = std::min(kBatch, height - y0);
      for (int i = 0; i < n; ++i) {
        unsigned char* out = rows.data() + static_cast<std::size_t>(i) * rowBytes;
        for (int x = 0; x < width; ++x) {
          const PixelColor c3 = source.GetPixel(x, y0 + i);
          *out++ = static_cast<unsigned char>(c3 >> 16);
          *out++ = static_cast<unsigned char>(c3 >> 8);
          *out++ = static_cast<unsigned char>(c3);
        }
      }
      if (!WriteRows(c.get(), rows.data(), static_cast<std::ptrdiff_t>(rowBytes), static_cast<JDIMENSION>(n)))
        throw EncodeError(what, c->error);
    }
  }
  if (!FinishCompress(c.get())) throw EncodeError(what, c->error);
  data_ = std::move(stream);
}

void JpegPicture::SaveToFile(const QString& path) {
  Compress(path);
  WriteFileAtomically(path, std::span(reinterpret_cast<const std::uint8_t*>(data_.constData()),
                                      static_cast<std::size_t>(data_.size())));
}

// --- reduced decoding ---------------------------------------------------------------

WorkingBitmap JpegPicture::ReducedBitmap(int eighths) const {
  Decompressor d(limits_);
  if (!OpenAndReadHeader(d.get(), DataBytes(data_), DataSize(data_))) throw DecodeError(name_, d->error);
  jpeg_decompress_struct& cinfo = d->cinfo;
  // The same refusals as the full-size decoding, so both say the same of a file.
  const int components = cinfo.num_components;
  if (components == 4)
    throw ImageFormatError(name_, QStringLiteral("has four colour components (CMYK or YCCK), which cannot be read"));
  if (components != 1 && components != 3)
    throw ImageFormatError(name_, QStringLiteral("has %1 colour components; only 1 and 3 can be read").arg(components));
  const auto pixels = CheckedMul(cinfo.image_width, cinfo.image_height);
  if (!pixels || *pixels > std::min(limits_.max_incl_pixels, ImageLimits::max_incl_pixels))
    throw ImageFormatError(name_, QStringLiteral("picture of %1 × %2 pixels is larger than this program accepts")
                                      .arg(cinfo.image_width)
                                      .arg(cinfo.image_height));
  // A reduced decoding of a file of several scans still keeps every
  // coefficient of the whole picture: the same memory bound applies.
  const std::uint64_t coefficients = CoefficientBytesOf(*d.get());
  const std::uint64_t memoryLimit = std::min(limits_.max_incl_memory_bytes, ImageLimits::max_incl_jpeg_memory_bytes);
  if (coefficients > memoryLimit) throw MemoryError(name_, cinfo, coefficients, memoryLimit);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit + kWorkingRowsBytes);
  cinfo.scale_num = static_cast<unsigned>(std::clamp(eighths, 1, 8));
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.out_color_space = JCS_EXT_BGR;  // libjpeg-turbo spreads gray to all three as well
  if (!StartDecompress(d.get())) throw DecodeError(name_, d->error);
  if (cinfo.output_components != 3) throw InternalError("libjpeg chose an output layout other than the one requested");

  WorkingBitmap picture;
  picture.Create(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 24, name_);
  picture.SetTopDown(true);
  if (!ReadAllRows(d.get(), picture.ScanLine(0), static_cast<std::ptrdiff_t>(picture.Stride())))
    throw DecodeError(name_, d->error);
  return picture;
}

}  // namespace velmora
