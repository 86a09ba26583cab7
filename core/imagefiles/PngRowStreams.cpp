// PNG row streams: the decoder's and the encoder's steps (PngDecoding.h,
// PngEncoding.h), with the file read in pieces and written as rows come.

#include "core/imagefiles/PngRowStreams.h"

#include "core/imagefiles/PngChunks.h"
#include "core/imagefiles/PngDecoding.h"
#include "core/imagefiles/PngEncoding.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace velmora {
namespace {

constexpr std::array<std::uint8_t, 256> IdentityGamma() {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i);
  return t;
}

}  // namespace

// --- the source --------------------------------------------------------------

struct PngRowSource::State {
  State(std::unique_ptr<ByteSource> b, std::uint64_t maxInclPixels, StopCheck s)
      : bytes(std::move(b)), file(*bytes), read(bytes->Name(), maxInclPixels, IdentityGamma()), stop(std::move(s)) {}

  std::unique_ptr<ByteSource> bytes;
  ByteSource& file;
  png::ReadState read;
  StopCheck stop;
  // Made after the chunks before the image data (it refers to the header and
  // the plan).
  std::unique_ptr<png::ImageDataDecoder> decoder;
  png::ChunkHead idat;     // the IDAT chunk whose data are being read
  std::uint64_t taken = 0;  // bytes of its data read so far
  std::uint32_t crc = 0;    // CRC over its type and those bytes
  std::uint64_t pos = 0;    // just past it
  bool failed = false;
  // An interlaced picture, decoded whole at the first row, and the next row to hand out.
  WorkingBitmap held;
  int next = 0;

  // Makes `c` the IDAT chunk being read, none of its data read yet.
  void BeginIdat(const png::ChunkHead& c) {
    idat = c;
    taken = 0;
    crc = png::StartChunkCrc(png::kIDAT);
  }
  // Gives the decoder what is left of the current IDAT chunk's data, counted
  // into its CRC.
  void FeedRestOfIdat() {
    const std::span<const std::uint8_t> piece = file.View(idat.Body() + taken, idat.length - taken);
    crc = static_cast<std::uint32_t>(crc32(crc, piece.data(), static_cast<uInt>(piece.size())));
    taken += piece.size();
    decoder->SetInput(piece);
  }
};

PngRowSource::PngRowSource(const QString& path, std::uint64_t maxInclPixels, StopCheck stop)
    : PngRowSource(OpenFileBytes(path), maxInclPixels, std::move(stop)) {}

PngRowSource::PngRowSource(std::unique_ptr<ByteSource> bytes, std::uint64_t maxInclPixels, StopCheck stop)
    : s_(std::make_unique<State>(std::move(bytes), maxInclPixels, std::move(stop))) {
  ByteSource& file = s_->file;
  png::ReadState& s = s_->read;
  png::CheckSignature(file, s);
  std::uint64_t pos = png::kSignature.size();
  s_->BeginIdat(png::ReadChunksBeforeImageData(file, pos, s));
  s_->pos = pos;
  s_->decoder = std::make_unique<png::ImageDataDecoder>(s.header, s.plan, file.Name());
  s_->decoder->SetStop(s_->stop);

  // The rest of the chunk list: the heads of the image data's chunks, then
  // every later chunk as those of a complete picture are taken (a picture
  // that is not complete by then is refused when the rows reach that point).
  std::optional<ImageFormatError> fault;
  try {
    png::ChunkHead c = png::TakeChunkHead(file, pos, s);
    while (c.tag == png::kIDAT) c = png::TakeChunkHead(file, pos, s);
    for (;;) {
      png::CheckChunkCrc(file, c, s);
      if (!png::TakeLaterChunk(file, c, s)) break;
      c = png::TakeChunkHead(file, pos, s);
    }
  } catch (const ImageFormatError& e) {
    fault = e;
  }
  if (fault) {
    // The file is refused. A fault of the image data in front of this one
    // is the first in the file: name that one (a file cut short after
    // damaged image data is refused for the damage).
    s_->decoder->SetOutput(nullptr, 0);
    DecodeUntil(UINT32_MAX);
    InflateToStreamEnd();
    CheckRestOfImageData();
    throw *fault;
  }

  format_.Layout = RowLayout(static_cast<int>(s.header.width), s.plan.bitmapBits, file.Name());
  png::ApplyPlan(s.plan, format_.Layout);
  format_.Height = static_cast<int>(s.header.height);
}

PngRowSource::~PngRowSource() = default;

const PhotoMetadata& PngRowSource::Metadata() const noexcept { return s_->read.metadata; }
const std::array<std::uint8_t, 256>& PngRowSource::GammaTable() const noexcept { return s_->read.gamma; }
bool PngRowSource::Interlaced() const noexcept { return s_->read.header.interlace != 0; }
int PngRowSource::BitDepth() const noexcept { return s_->read.header.depth; }
int PngRowSource::ColorType() const noexcept { return s_->read.header.colorType; }
PngTransparency PngRowSource::Transparency() const noexcept { return s_->read.plan.transparency; }
std::uint64_t PngRowSource::HeldBytes() const noexcept { return Interlaced() ? format_.PixelBytes() : 0; }

// Gives the decoder the next piece of the image data: of the chunk being
// read, or, when that is used up and its CRC checked, of the next IDAT chunk.
void PngRowSource::NextInput() {
  State& st = *s_;
  while (st.taken == st.idat.length) {
    png::CheckChunkCrc(st.file, st.idat, st.crc, st.read);
    const png::ChunkHead c = png::TakeChunkHead(st.file, st.pos, st.read);
    if (c.tag != png::kIDAT) {
      png::CheckChunkCrc(st.file, c, st.read);
      png::FailInterrupted(c, st.read);
    }
    st.BeginIdat(c);
  }
  st.FeedRestOfIdat();
}

// Reads the rest of the current IDAT chunk into its CRC and checks it, so
// that damage the inflater met is told as the chunk's bad CRC when it is one.
void PngRowSource::CheckRestOfChunkCrc() {
  State& st = *s_;
  st.file.Pieces(st.idat.Body() + st.taken, st.idat.length - st.taken, [&](std::span<const std::uint8_t> p) {
    st.crc = static_cast<std::uint32_t>(crc32(st.crc, p.data(), static_cast<uInt>(p.size())));
    return true;
  });
  st.taken = st.idat.length;
  png::CheckChunkCrc(st.file, st.idat, st.crc, st.read);
}

// Decodes up to row `rowEnd` of a non-interlaced picture, or to the end.
void PngRowSource::DecodeUntil(std::uint32_t rowEnd) {
  State& st = *s_;
  png::ImageDataDecoder& decoder = *st.decoder;
  try {
    while (!decoder.Complete() && (st.read.header.interlace || decoder.RowsDone() < rowEnd)) {
      bool wantsInput = false;
      try {
        wantsInput = decoder.Decode(rowEnd);
      } catch (const ImageFormatError&) {
        // Loading checks a chunk's CRC before inflating its data: a chunk
        // whose data cannot be decoded and whose CRC is wrong is a bad CRC.
        CheckRestOfChunkCrc();
        throw;
      }
      if (wantsInput) NextInput();
    }
  } catch (...) {
    st.failed = true;
    throw;
  }
}

// After the last row: the rest of the stream, through as many IDAT chunks as
// it takes, so that zlib checks its Adler-32 as loading does.
void PngRowSource::InflateToStreamEnd() {
  State& st = *s_;
  png::ImageDataDecoder& decoder = *st.decoder;
  try {
    for (;;) {
      bool wantsInput = false;
      try {
        wantsInput = decoder.DecodeTail();
      } catch (const ImageFormatError&) {
        // As for the rows: a chunk that is damaged and whose CRC is wrong is a bad CRC.
        CheckRestOfChunkCrc();
        throw;
      }
      if (!wantsInput) return;
      if (st.taken == st.idat.length) {
        // A stream without its end, followed by another chunk: the picture
        // is whole, and the chunks after it are checked as before.
        std::uint64_t at = st.pos;
        const png::ChunkHead c = png::TakeChunkHead(st.file, at, st.read);
        if (c.tag != png::kIDAT) return;
        png::CheckChunkCrc(st.file, st.idat, st.crc, st.read);
        st.pos = at;
        st.BeginIdat(c);
      }
      st.FeedRestOfIdat();
    }
  } catch (...) {
    st.failed = true;
    throw;
  }
}

// After the last row: the rest of the chunk the picture ended in, and the
// image data's chunks after it, whose CRCs loading checks.
void PngRowSource::CheckRestOfImageData() {
  State& st = *s_;
  try {
    st.file.Pieces(st.idat.Body() + st.taken, st.idat.length - st.taken, [&](std::span<const std::uint8_t> p) {
      st.crc = static_cast<std::uint32_t>(crc32(st.crc, p.data(), static_cast<uInt>(p.size())));
      return true;
    });
    st.taken = st.idat.length;
    png::CheckChunkCrc(st.file, st.idat, st.crc, st.read);
    for (png::ChunkHead c = png::TakeChunkHead(st.file, st.pos, st.read); c.tag == png::kIDAT;
         c = png::TakeChunkHead(st.file, st.pos, st.read))
      png::CheckChunkCrc(st.file, c, st.read);
  } catch (...) {
    st.failed = true;
    throw;
  }
}

// The passes of an interlaced picture, each spread over the whole picture,
// into the picture the source holds.
void PngRowSource::DecodeInterlaced() {
  State& st = *s_;
  st.held = MakeBand(format_.Layout, format_.Height);
  st.decoder->SetOutput(&st.held, 0);
  DecodeUntil(UINT32_MAX);
  st.decoder->SetOutput(nullptr, 0);
}

void PngRowSource::ReadRows(WorkingBitmap& band, int count) {
  State& st = *s_;
  if (st.failed) throw InternalError("rows asked of a PNG source that has failed or finished");
  const int first = Interlaced() ? st.next : static_cast<int>(st.decoder->RowsDone());
  if (count < 0 || band.Height() < count || band.Width() != format_.Width() ||
      band.BitsPerPixel() != format_.Layout.BitsPerPixel || count > format_.Height - first)
    throw InternalError("rows asked of a PNG source beyond its band or its picture");
  if (Interlaced()) {
    if (st.held.Empty() && format_.Height > 0) DecodeInterlaced();
    for (int i = 0; i < count; ++i) std::memcpy(band.ScanLine(i), st.held.ScanLine(first + i), st.held.Stride());
    st.next += count;
    return;
  }
  st.decoder->SetOutput(&band, first);
  DecodeUntil(static_cast<std::uint32_t>(first + count));
  st.decoder->SetOutput(nullptr, 0);
}

WorkingBitmap PngRowSource::TakeWhole() {
  State& st = *s_;
  if (!Interlaced() || st.failed || st.next != 0 || !st.held.Empty() || format_.Height == 0) return {};
  DecodeInterlaced();
  st.next = format_.Height;
  return std::move(st.held);
}

void PngRowSource::Finish() {
  State& st = *s_;
  if (st.failed || !st.decoder->Complete()) throw InternalError("a PNG source finished before its last row");
  st.held = WorkingBitmap();
  InflateToStreamEnd();
  CheckRestOfImageData();
  st.failed = true;  // done: no more rows
}

// --- the sink ----------------------------------------------------------------

struct PngRowSink::State {
  State(const RowFormat& format, const QString& path, const PhotoMetadata& metadata, const png::DeflateSettings& deflate)
      : file(path), sink([this](std::span<const std::uint8_t> bytes) { file.Write(bytes); }),
        encoder(format.Layout, format.Height, metadata, sink, deflate), rows(format.Height) {}

  AtomicFileWriter file;
  png::ByteSink sink;
  png::Encoder encoder;
  int rows;  // still to come
};

PngRowSink::PngRowSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata,
                       const StopCheck& stop) {
  png::CheckWritable(format.Layout, format.Height, path);
  png::DeflateSettings deflate;
  deflate.Stop = stop;
  s_ = std::make_unique<State>(format, path, metadata, deflate);
}

PngRowSink::~PngRowSink() = default;

void PngRowSink::WriteRows(WorkingBitmap& band, int count) {
  if (count < 0 || count > band.Height() || count > s_->rows)
    throw InternalError("rows given to a PNG sink beyond its band or its picture");
  for (int i = 0; i < count; ++i) s_->encoder.Row(band, i);
  s_->rows -= count;
}

void PngRowSink::Finish() {
  if (s_->rows != 0) throw InternalError("a PNG sink finished before its last row");
  s_->encoder.Finish();
  s_->file.Commit();
}

}  // namespace velmora
