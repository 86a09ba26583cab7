#pragma once
// The libjpeg side of this program's JPEG coding, under the row streams
// (JpegRowStreams), which are its only users: what is refused and with which
// words, how a header's markers are read, which output the decoder gives,
// what counts as filled in, how the encoder is set up and which markers it
// writes. Internal to core/imagefiles.
//
// libjpeg reports errors through error_exit, which must not return. It jumps
// back to the setjmp of the small "guarded" function (returning bool) that
// called into the library. Those functions hold only plain data, so the jump
// skips no destructor; the C++ code around them turns a false result into an
// exception and destroys the libjpeg object through an owner class
// (Decompressor, Compressor). Callbacks that call C++ code that may throw
// catch everything in a noexcept helper and turn a failure into a libjpeg
// error. No exception ever passes through the library's C frames.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/JfifDensity.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/Errors.h"

#include <QByteArray>
#include <QString>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h uses FILE and size_t without including their headers
#include <type_traits>
#include <vector>

#include <jpeglib.h>

namespace velmora {

class CmykToRgb;

namespace jpeg {

// --- errors --------------------------------------------------------------------------

struct ErrorState {
  jpeg_error_mgr pub;  // first: libjpeg hands our callbacks a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // The warnings that tell what the library filled in while decoding.
  bool dataEnded;    // the data ran out; the source supplied an end marker
  bool dataShort;    // a scan's coded data stopped before its blocks did; they were zeroed
  bool dataCorrupt;  // undecodable codes or lost restart markers; data were skipped
  // The file itself could not be read (not its content): `message` says why.
  bool inputFailed;
  // Decoding stopped: the data ended so early that filling in the rest
  // would pass the bound of MissingPixelsWithinBound.
  bool tooMuchMissing;
  // Decoding ended because the run was asked to stop.
  bool stopped;
};
static_assert(std::is_trivially_destructible_v<ErrorState>);

void InstallErrorHandler(ErrorState* error, j_common_ptr cinfo);
/// Ends the library call in progress with `text` as its message.
[[noreturn]] void JumpWithMessage(ErrorState* error, const char* text);

/// "… is not a readable JPEG file (…)", or the reading error when the file
/// could not be read.
[[noreturn]] void ThrowHeaderError(const QString& name, const ErrorState& error);
/// "… cannot be decoded as JPEG (…)", the reading error, or the refusal of
/// a file that ends too early (TooMuchMissingError); RunStopped when the
/// decoding was stopped.
[[noreturn]] void ThrowDecodeError(const QString& name, const ErrorState& error);
ImageFormatError EncodeError(const QString& name, const ErrorState& error);
ImageFormatError EmptyPictureError(const QString& name);

// --- metadata markers ----------------------------------------------------------------

/// The metadata markers met while a header is read: the first EXIF and the
/// first XMP APP1 marker, and the ICC profile's APP2 chunks by their number.
/// Only bodies that the file holds whole are noted, and no more is kept than
/// the metadata can use.
class MarkerCollection {
public:
  MarkerCollection();
  /// The metadata as JpegPicture::Metadata gives them.
  PhotoMetadata Result() const;

  // For the marker processor.
  unsigned char* Body() noexcept { return body_.data(); }
  /// Notes a whole marker body; false when memory ran out.
  bool Note(int code, const unsigned char* body, unsigned length) noexcept;

private:
  std::vector<unsigned char> body_;  // the body being read: at most 65533 bytes
  bool exifSeen_ = false;
  QByteArray exif_;  // after "Exif\0\0"
  bool xmpSeen_ = false;
  QByteArray xmp_;  // after the XMP namespace and its terminating zero
  QByteArray icc_[256];  // chunk n (1 to 255) after "ICC_PROFILE\0", n and the count
  bool iccHas_[256] = {};
  int iccCount_ = 0;         // the chunk count the first ICC marker gave
  bool iccBroken_ = false;   // counts that disagree, a number out of range or given twice
  qsizetype iccBytes_ = 0;   // of the chunks kept; beyond the limit none is kept any more
};

// --- decoding --------------------------------------------------------------------------

struct DecoderState {
  jpeg_decompress_struct cinfo;  // first: the progress monitor finds the rest from it
  ErrorState error;
  jpeg_progress_mgr progress;
  MarkerCollection* markers;  // where APP1 and APP2 markers are noted; none: libjpeg skips them
  // Looked at by the progress monitor, every row of blocks the library
  // decodes or takes in (a file of several scans reads them all at the
  // start); none: decoding never stops early.
  const StopCheck* stop;
  bool multiScan;
  // The bounds on the scans and the work counted against them.
  int maxInclScans;
  std::uint64_t maxInclScanBlocks;
  std::uint64_t scanBlocks;    // blocks walked by the scans started so far
  int countedScan;             // the last scan counted in scanBlocks
  unsigned scannedComponents;  // bit i: component i appeared in a scan
  // Where the data of a file of one scan ended: the rows put out before the
  // call that met the end are what the file gave, the rest is filled in.
  bool dataEndSeen;
  JDIMENSION rowsGiven;
};
static_assert(std::is_trivially_destructible_v<DecoderState>);

/// Owns a decompressor; jpeg_destroy_decompress is safe on a zeroed or
/// half-created object, so it runs on every path.
class Decompressor {
public:
  // The limits can be lowered, never raised beyond the program-wide ones.
  explicit Decompressor(const JpegPicture::DecodeLimits& limits) noexcept;
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  DecoderState* operator->() noexcept { return &s_; }
  DecoderState* get() noexcept { return &s_; }

private:
  DecoderState s_{};
};

/// Creates the decompressor over `source` (a source manager that the caller
/// keeps alive) and reads the header with an image required.
bool OpenAndReadHeader(DecoderState* s, jpeg_source_mgr* source);

/// What a header says about a file.
struct HeaderFacts {
  int width = 0;
  int height = 0;
  bool grayscale = false;
  bool multiScan = false;
  std::uint64_t coefficientBytes = 0;
  int components = 0;
  bool adobeMarker = false;
};
HeaderFacts FactsOf(const DecoderState& s);

/// Refuses pictures beyond the limits' pixels (never beyond those of a
/// picture that passes through as rows) and files of several scans whose
/// coefficients exceed the memory limit, and gives libjpeg that limit.
/// Throws ImageFormatError naming `name`.
void RefuseBeyondLimits(Decompressor& d, const QString& name, const JpegPicture::DecodeLimits& limits);

/// jpeg_start_decompress with the parameters set; throws as
/// ThrowDecodeError, or that the memory limit was too small.
void StartDecoding(Decompressor& d, const QString& name);

/// The refusals of a full-size decoding (colour components, pixels beyond
/// the limits, coefficient memory), its output parameters and
/// jpeg_start_decompress. Throws ImageFormatError naming `name`.
void StartFullDecoding(Decompressor& d, const QString& name, const JpegPicture::DecodeLimits& limits);

/// The layout of the started decoding's output: 8 bits with the
/// quantizer's gray levels, or 24 bits; bottom-up, with the file's JFIF
/// density as its resolution.
PixelLayout OutputLayout(const jpeg_decompress_struct& cinfo, const QString& name);

/// Decodes the next `count` rows, row i going to top + i × step, in
/// OutputLayout; four-component rows go through `inks` (with
/// `inkRows` as their scratch). Throws as ThrowDecodeError.
void DecodeRows(Decompressor& d, const CmykToRgb* inks, std::vector<std::uint8_t>& inkRows, unsigned char* top,
                std::ptrdiff_t step, JDIMENSION count, const QString& name);

/// What the decoding filled in, judged after the last row and before the
/// end marker is looked for.
ReadGaps JudgeGaps(const DecoderState& s);

bool FinishDecompress(DecoderState* s);

// --- encoding --------------------------------------------------------------------------

struct EncoderState {
  jpeg_compress_struct cinfo;  // first: the error callbacks find the rest from it
  ErrorState error;
};
static_assert(std::is_trivially_destructible_v<EncoderState>);

/// Owns a compressor.
class Compressor {
public:
  Compressor() noexcept = default;
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  EncoderState* operator->() noexcept { return &s_; }
  EncoderState* get() noexcept { return &s_; }

private:
  EncoderState s_{};
};

/// The encoding quality used for `quality`: 1 to 100, values outside clamped.
int ClampedQuality(int quality) noexcept;

/// Creates the compressor writing to `destination`, sets it up for a
/// baseline file of `width` × `height` pixels at `quality` (4:2:0 unless
/// `fullChroma`) with `density` in its JFIF marker, and starts it, which
/// writes the start of the file. Fails for sides beyond 65500.
bool StartCompress(EncoderState* s, jpeg_destination_mgr* destination, JDIMENSION width, JDIMENSION height,
                   int quality, bool fullChroma, JfifDensity density);

/// The metadata markers, after the JFIF marker; a block beyond what its
/// markers hold is left out.
bool WriteMetadata(EncoderState* s, const PhotoMetadata& metadata);

/// Encodes rows 0 … count−1 of `picture` (any layout; 24 bits without
/// masks goes straight in, every other layout through its pixel colours,
/// with `scratch` as the rows handed over).
bool WritePictureRows(EncoderState* s, const WorkingBitmap& picture, int count, std::vector<unsigned char>& scratch);

bool FinishCompress(EncoderState* s);

}  // namespace jpeg
}  // namespace velmora
