#include "core/imagefiles/JpegRowStreams.h"

#include "core/imagefiles/CmykColors.h"
#include "core/imagefiles/JpegCodec.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <span>
#include <vector>

#include <jerror.h>

namespace velmora {
namespace {

using namespace jpeg;

// The file is read and written in pieces of this size.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// --- reading a file in pieces ---------------------------------------------------------

// The one libjpeg source manager: the bytes of a ByteSource, a file or
// memory, handed over in the source's own views. At their end it gives an
// EOI marker with the warning that the data ended, as often as asked, so a
// file cut short still decodes and says so.
struct PieceSource {
  jpeg_source_mgr pub;  // first: libjpeg hands our callbacks a pointer to it
  ByteSource* bytes;
  std::uint64_t at;  // the next byte to hand out
  bool startOfFile;
  unsigned char end[2];
};

// The next piece; its size in `got`, -1 when it cannot be read. Nothing may
// cross the library's frames: a failure's reason goes into the error.
const unsigned char* ReadPiece(PieceSource* src, ErrorState* error, long long& got) noexcept {
  try {
    const std::uint64_t left = src->bytes->Size() - std::min(src->at, src->bytes->Size());
    got = 0;
    if (left == 0) return nullptr;
    const std::span<const std::uint8_t> piece = src->bytes->View(src->at, std::min<std::uint64_t>(left, kPieceBytes));
    src->at += piece.size();
    got = static_cast<long long>(piece.size());
    return piece.data();
  } catch (const ImageFileError& e) {
    std::snprintf(error->message, sizeof error->message, "%s", e.Problem().toUtf8().constData());
  } catch (...) {
    std::snprintf(error->message, sizeof error->message, "out of memory");
  }
  got = -1;
  return nullptr;
}

void InitPieceSource(j_decompress_ptr cinfo) {
  reinterpret_cast<PieceSource*>(cinfo->src)->startOfFile = true;
}

boolean FillFromPieces(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<PieceSource*>(cinfo->src);
  auto* error = reinterpret_cast<ErrorState*>(cinfo->err);
  long long got = 0;
  const unsigned char* piece = ReadPiece(src, error, got);
  if (got < 0) {
    error->inputFailed = true;
    std::longjmp(error->jump, 1);
  }
  if (got == 0) {
    if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->end[0] = 0xFF;
    src->end[1] = JPEG_EOI;
    piece = src->end;
    got = 2;
  }
  src->pub.next_input_byte = piece;
  src->pub.bytes_in_buffer = static_cast<std::size_t>(got);
  src->startOfFile = false;
  return TRUE;
}

// Piece by piece, through the end markers supplied at the end of the data.
void SkipInPieces(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (count > static_cast<long>(src->bytes_in_buffer)) {
    count -= static_cast<long>(src->bytes_in_buffer);
    (void)(*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void TermPieceSource(j_decompress_ptr) {}

void Attach(PieceSource* src, ByteSource* bytes) {
  src->pub.init_source = InitPieceSource;
  src->pub.fill_input_buffer = FillFromPieces;
  src->pub.skip_input_data = SkipInPieces;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = TermPieceSource;
  src->pub.next_input_byte = nullptr;
  src->pub.bytes_in_buffer = 0;
  src->bytes = bytes;
  src->at = 0;
  src->startOfFile = true;
}

// --- writing in pieces ---------------------------------------------------------------

// A libjpeg destination manager that hands each full buffer on: to an
// AtomicFileWriter, or to the end of a stream in memory. The writer's error
// (a full disk) is kept, the library is stopped with an error of its own,
// and the caller rethrows the writer's, which names the file and the cause;
// memory that runs out is the library's own out-of-memory error.
struct PieceDestination {
  jpeg_destination_mgr pub;  // first: libjpeg hands our callbacks a pointer to it
  AtomicFileWriter* writer;  // none until the file is created, after the encoder has accepted the picture
  QByteArray* memory;        // instead of a file
  unsigned char* buffer;     // kPieceBytes
  std::exception_ptr* failure;
};

bool HandOver(PieceDestination* d, std::size_t bytes) noexcept {
  try {
    if (d->memory) {
      d->memory->append(reinterpret_cast<const char*>(d->buffer), static_cast<qsizetype>(bytes));
      return true;
    }
    if (!d->writer) throw InternalError("JPEG data before the destination file was created");
    d->writer->Write(std::span<const std::uint8_t>(d->buffer, bytes));
    return true;
  } catch (...) {
    if (!d->memory) *d->failure = std::current_exception();
    return false;
  }
}

[[noreturn]] void RefuseHandOver(j_compress_ptr cinfo) {
  if (reinterpret_cast<PieceDestination*>(cinfo->dest)->memory) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  JumpWithMessage(reinterpret_cast<ErrorState*>(cinfo->err), "the file cannot be written");
}

void InitPieceDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<PieceDestination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kPieceBytes;
}

// Called when the buffer is full: the whole buffer goes, whatever
// free_in_buffer says.
boolean EmptyPieceBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<PieceDestination*>(cinfo->dest);
  if (!HandOver(d, kPieceBytes)) RefuseHandOver(cinfo);
  InitPieceDestination(cinfo);
  return TRUE;
}

void TermPieceDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<PieceDestination*>(cinfo->dest);
  const std::size_t used = kPieceBytes - d->pub.free_in_buffer;
  if (used > 0 && !HandOver(d, used)) RefuseHandOver(cinfo);
  d->pub.free_in_buffer = kPieceBytes;
  d->pub.next_output_byte = d->buffer;
}

// The band handed in must be one of the stream's layout: its rows are taken
// as they are stored, in either row order.
void CheckBand(const WorkingBitmap& band, const PixelLayout& layout, int count, int rowsLeft) {
  if (count < 0 || count > band.Height() || count > rowsLeft || band.Width() != layout.Width ||
      band.BitsPerPixel() != layout.BitsPerPixel)
    throw InternalError("a band that does not fit the JPEG stream's rows");
}

}  // namespace

// --- JpegRowSource -----------------------------------------------------------------

struct JpegRowSource::State {
  explicit State(const JpegPicture::DecodeLimits& limits) : decompressor(limits) {}

  std::unique_ptr<ByteSource> bytes;
  PieceSource source{};
  MarkerCollection markers;
  HeaderFacts facts;
  bool emptyFile = false;
  bool started = false;
  bool finished = false;
  int rowsLeft = 0;
  std::exception_ptr failure;  // the first error; the decoder is done after it
  std::unique_ptr<CmykToRgb> inks;
  std::vector<std::uint8_t> inkRows;
  StopCheck stop;
  // Last: destroyed first, while the buffer and the bytes it reads from live.
  Decompressor decompressor;
};

JpegRowSource::JpegRowSource(const QString& path, const JpegPicture::DecodeLimits& limits)
    : JpegRowSource(OpenFileBytes(path), limits) {}

JpegRowSource::JpegRowSource(std::unique_ptr<ByteSource> bytes, const JpegPicture::DecodeLimits& limits)
    : state_(std::make_unique<State>(limits)), path_(bytes->Name()), limits_(limits) {
  State& s = *state_;
  // No bound on the file's size: it is never held.
  s.bytes = std::move(bytes);
  Attach(&s.source, s.bytes.get());
  s.decompressor->markers = &s.markers;
  // An empty file is taken without a header, which Start then fails to read.
  if (s.bytes->Size() == 0) {
    s.emptyFile = true;
    return;
  }
  if (!OpenAndReadHeader(s.decompressor.get(), &s.source.pub)) ThrowHeaderError(path_, s.decompressor->error);
  ReadHeader();
}

JpegRowSource::~JpegRowSource() = default;

void JpegRowSource::ReadHeader() {
  State& s = *state_;
  s.facts = FactsOf(*s.decompressor.get());
  metadata_ = s.markers.Result();
}

template <typename Step>
void JpegRowSource::Guarded(Step&& step) {
  State& s = *state_;
  if (s.failure) std::rethrow_exception(s.failure);
  try {
    step();
  } catch (const ImageFileError&) {
    s.failure = std::current_exception();  // the decoder stopped in the middle: done
    throw;
  } catch (const RunStopped&) {
    s.failure = std::current_exception();
    throw;
  }
}

int JpegRowSource::Width() const noexcept { return state_->facts.width; }
int JpegRowSource::Height() const noexcept { return state_->facts.height; }
bool JpegRowSource::Grayscale() const noexcept { return state_->facts.grayscale; }
int JpegRowSource::Components() const noexcept { return state_->facts.components; }
bool JpegRowSource::AdobeMarker() const noexcept { return state_->facts.adobeMarker; }
bool JpegRowSource::MultiScan() const noexcept { return state_->facts.multiScan; }
std::uint64_t JpegRowSource::CoefficientBytes() const noexcept { return state_->facts.coefficientBytes; }

void JpegRowSource::WatchStop(StopCheck stop) {
  state_->stop = std::move(stop);
  state_->decompressor->stop = &state_->stop;
}

void JpegRowSource::SetScale(int eighths) {
  if (state_->started) throw InternalError("a JPEG row source scaled after its start");
  eighths_ = std::clamp(eighths, 1, 8);
}

namespace {

// libjpeg's reduced decoding: the inverse transform at a smaller size, much
// faster than decoding everything and shrinking it. The limits are those of
// the full decoding, so both say the same of a file: a file of several
// scans still keeps every coefficient of the whole picture.
void StartReducedDecoding(Decompressor& d, const QString& name, const JpegPicture::DecodeLimits& limits, int eighths) {
  jpeg_decompress_struct& cinfo = d->cinfo;
  const int components = cinfo.num_components;
  if (components != 1 && components != 3)
    throw ImageFormatError(name, QStringLiteral("has %1 colour components; only 1 and 3 can be read reduced").arg(components));
  RefuseBeyondLimits(d, name, limits);
  cinfo.scale_num = static_cast<unsigned>(eighths);
  cinfo.scale_denom = 8;
  cinfo.dct_method = JDCT_FLOAT;
  cinfo.do_fancy_upsampling = TRUE;
  cinfo.out_color_space = JCS_EXT_BGR;  // libjpeg-turbo spreads gray to all three as well
  StartDecoding(d, name);
  if (cinfo.output_components != 3) throw InternalError("libjpeg chose an output layout other than the one requested");
}

}  // namespace

void JpegRowSource::Start() {
  State& s = *state_;
  if (s.started && !s.failure) throw InternalError("a JPEG row source started twice");
  Guarded([&] {
    s.started = true;
    if (s.emptyFile) {
      if (!OpenAndReadHeader(s.decompressor.get(), &s.source.pub)) ThrowDecodeError(path_, s.decompressor->error);
      ReadHeader();
    }
    RowFormat format;
    const jpeg_decompress_struct& cinfo = s.decompressor->cinfo;
    if (eighths_ < 8) {
      StartReducedDecoding(s.decompressor, path_, limits_, eighths_);
      format.Layout = RowLayout(static_cast<int>(cinfo.output_width), 24, path_);
      format.Layout.TopDown = true;
    } else {
      StartFullDecoding(s.decompressor, path_, limits_);
      format.Layout = OutputLayout(cinfo, path_);
    }
    format.Height = static_cast<int>(cinfo.output_height);
    if (cinfo.num_components == 4) {
      // The profile, when the file carries one for its inks, converts them;
      // it describes the four samples only, so it does not stay with the
      // red, green and blue rows.
      s.inks = std::make_unique<CmykToRgb>(metadata_.Icc, cinfo.saw_Adobe_marker != FALSE);
      metadata_.Icc.clear();
    }
    s.rowsLeft = format.Height;
    format_ = std::move(format);
  });
}

void JpegRowSource::ReadRows(WorkingBitmap& band, int count) {
  State& s = *state_;
  Guarded([&] {
    if (!s.started || s.finished) throw InternalError("JPEG rows read outside Start and Finish");
    CheckBand(band, format_.Layout, count, s.rowsLeft);
    if (count == 0) return;
    const auto stride = static_cast<std::ptrdiff_t>(band.Stride());
    DecodeRows(s.decompressor, s.inks.get(), s.inkRows, band.ScanLine(0), band.TopDown() ? stride : -stride,
               static_cast<JDIMENSION>(count), path_);
    s.rowsLeft -= count;
  });
}

void JpegRowSource::Finish() {
  State& s = *state_;
  Guarded([&] {
    if (!s.started || s.finished) throw InternalError("a JPEG row source finished outside Start");
    s.finished = true;
    const ReadGaps gaps = JudgeGaps(*s.decompressor.get());
    if (!FinishDecompress(s.decompressor.get())) ThrowDecodeError(path_, s.decompressor->error);
    gaps_ = gaps;
  });
}

// --- JpegRowSink -------------------------------------------------------------------

struct JpegRowSink::State {
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kPieceBytes);
  std::exception_ptr failure;  // the first error; the encoder is done after it
  std::unique_ptr<AtomicFileWriter> writer;
  PieceDestination destination{};
  PixelLayout layout;
  std::vector<unsigned char> scratch;
  bool finished = false;
  // Last: destroyed first.
  Compressor compressor;
};

JpegRowSink::JpegRowSink(const RowFormat& format, const QString& path, int quality, bool fullChroma,
                         const PhotoMetadata& metadata)
    : JpegRowSink(format, path, nullptr, quality, fullChroma, metadata) {}

JpegRowSink::JpegRowSink(const RowFormat& format, QByteArray& out, const QString& name, int quality,
                         bool fullChroma, const PhotoMetadata& metadata)
    : JpegRowSink(format, name, &out, quality, fullChroma, metadata) {}

JpegRowSink::JpegRowSink(const RowFormat& format, const QString& path, QByteArray* memory, int quality,
                         bool fullChroma, const PhotoMetadata& metadata)
    : state_(std::make_unique<State>()), path_(path), height_(format.Height) {
  if (format.Width() <= 0 || format.Height <= 0) throw EmptyPictureError(path);
  State& s = *state_;
  s.layout = format.Layout;
  s.destination.pub.init_destination = InitPieceDestination;
  s.destination.pub.empty_output_buffer = EmptyPieceBuffer;
  s.destination.pub.term_destination = TermPieceDestination;
  s.destination.buffer = s.buffer.data();
  s.destination.failure = &s.failure;
  s.destination.memory = memory;
  if (memory) memory->clear();
  // The encoder refuses sides beyond 65500 here, before the file exists;
  // what it writes meanwhile (the start of the file) waits in the buffer.
  if (!StartCompress(s.compressor.get(), &s.destination.pub, static_cast<JDIMENSION>(format.Width()),
                     static_cast<JDIMENSION>(format.Height), ClampedQuality(quality), fullChroma,
                     JfifDensityOf(format.Layout.XPelsPerMeter, format.Layout.YPelsPerMeter)))
    throw EncodeError(path, s.compressor->error);
  if (!memory) {
    s.writer = std::make_unique<AtomicFileWriter>(path);
    s.destination.writer = s.writer.get();
  }
  if (!WriteMetadata(s.compressor.get(), metadata)) Fail();
}

JpegRowSink::~JpegRowSink() = default;

void JpegRowSink::Fail() {
  State& s = *state_;
  if (!s.failure) s.failure = std::make_exception_ptr(EncodeError(path_, s.compressor->error));
  // No temporary file stays behind a failed sink, whoever keeps it.
  s.destination.writer = nullptr;
  s.writer.reset();
  std::rethrow_exception(s.failure);
}

void JpegRowSink::WriteRows(WorkingBitmap& band, int count) {
  State& s = *state_;
  if (s.failure) std::rethrow_exception(s.failure);
  if (s.finished) throw InternalError("JPEG rows written after Finish");
  CheckBand(band, s.layout, count, height_ - written_);
  if (!WritePictureRows(s.compressor.get(), band, count, s.scratch)) Fail();
  written_ += count;
}

void JpegRowSink::Finish() {
  State& s = *state_;
  if (s.failure) std::rethrow_exception(s.failure);
  if (s.finished) throw InternalError("a JPEG row sink finished twice");
  if (!FinishCompress(s.compressor.get())) Fail();
  try {
    if (s.writer) s.writer->Commit();
  } catch (...) {
    s.failure = std::current_exception();
    s.destination.writer = nullptr;
    s.writer.reset();
    throw;
  }
  s.finished = true;
}

}  // namespace velmora
