#include "core/imagefiles/PngDeflate.h"

#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "core/support/WorkerPool.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <stop_token>
#include <vector>

namespace velmora::png {

// Everything the pool's threads touch lives in these two, shared with the
// writer, so that a writer that goes away (a failed run) leaves its chunks
// nothing to dangle from.
struct ChunkedDeflate::Piece {
  std::vector<std::uint8_t> input;
  std::size_t inputBytes = 0;            // input.size() when submitted; the input goes once deflated
  std::vector<std::uint8_t> dictionary;  // the window's worth of input before this chunk
  bool last = false;
  // Written by the thread that deflates the piece, read by the writer once
  // `finished` is set under Done::mutex.
  std::vector<std::uint8_t> output;
  std::uint32_t adler = 1;
  std::exception_ptr failure;
  bool finished = false;
};

struct ChunkedDeflate::Done {
  std::mutex mutex;
  std::condition_variable changed;
  std::atomic<bool> abandoned{false};
};

namespace {

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 8;

// zlib's own header for these settings (RFC 1950): deflate with a 32 KiB
// window, the level class zlib writes for the level, no dictionary, and the
// check bits that make the pair a multiple of 31.
std::array<std::uint8_t, 2> ZlibHeader(int level) {
  const unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const unsigned cmf = (static_cast<unsigned>(kWindowBits - 8) << 4) | Z_DEFLATED;
  unsigned flg = levelClass << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

// How much input deflate takes between two looks at the stop: a chunk takes
// about a tenth of a second at level 7, a piece of it a few milliseconds.
constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// The input goes in pieces without a flush, which zlib compresses exactly as
// it compresses the whole chunk in one call (it waits for enough input to
// look ahead before it decides anything), so the bytes are the same on any
// thread and for any piece size; only the flush at the end marks the chunk.
void DeflateChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
                  std::span<const std::uint8_t> dictionary, bool last, const StopCheck& stop) {
  z_stream zs{};
  int rc = deflateInit2(&zs, PngPicture::kCompressionLevel, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw InternalError("deflateInit2 failed");
  struct End {
    z_stream& zs;
    ~End() { deflateEnd(&zs); }
  } end{zs};
  if (!dictionary.empty() &&
      deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size())) != Z_OK)
    throw InternalError("deflateSetDictionary failed");
  // The bound holds the whole chunk; the flush marker and the rounding to a
  // byte need a few bytes more. More room is made if zlib still asks.
  out.resize(deflateBound(&zs, static_cast<uLong>(input.size())) + 16);
  std::size_t used = 0;
  std::size_t given = 0;
  for (;;) {
    stop.Check();
    const std::size_t piece = std::min(kPieceBytes, input.size() - given);
    const bool lastPiece = given + piece == input.size();
    zs.next_in = const_cast<Bytef*>(input.data() + given);  // only read by zlib
    zs.avail_in = static_cast<uInt>(piece);
    const int flush = !lastPiece ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
      zs.next_out = out.data() + used;
      zs.avail_out = static_cast<uInt>(out.size() - used);
      rc = deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) throw InternalError("deflate failed");
      used = out.size() - zs.avail_out;
      if (lastPiece && last ? rc == Z_STREAM_END : zs.avail_out > 0) break;
      out.resize(out.size() + out.size() / 2 + 64);
    }
    given += piece;
    if (lastPiece) break;
  }
  out.resize(used);
}

ChunkedDeflate::ChunkedDeflate(const Output& output, const DeflateSettings& settings)
    : output_(output), chunkBytes_(std::max(settings.ChunkBytes, kDeflateWindowBytes)),
      pool_(settings.Pool ? *settings.Pool : WorkerPool::Shared()),
      // Enough chunks that every thread has one and the next waits its turn;
      // no more than eight, so that many cores keep the memory in bounds.
      maxInFlight_(static_cast<std::size_t>(std::min(pool_.Size(), 8)) + 1), stop_(settings.Stop),
      done_(std::make_shared<Done>()),
      filling_(std::make_shared<Piece>()) {
  filling_->input.reserve(chunkBytes_);
}

// The chunks' threads call the caller's stop check, which may reach into
// the caller's frame, so the writer does not go before they are done with
// it. Abandoned, a chunk not yet begun is skipped and one being deflated
// ends at its next piece: the wait is a few milliseconds.
ChunkedDeflate::~ChunkedDeflate() {
  done_->abandoned = true;
  std::unique_lock lock(done_->mutex);
  done_->changed.wait(lock, [&] {
    return std::all_of(inFlight_.begin(), inFlight_.end(), [](const auto& piece) { return piece->finished; });
  });
}

void ChunkedDeflate::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (filling_->input.size() == chunkBytes_) {
      // Only now that more follows is the full chunk known not to be the last.
      Submit(false);
      WriteDone(false);
    }
    const std::size_t n = std::min(bytes.size(), chunkBytes_ - filling_->input.size());
    filling_->input.insert(filling_->input.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
  }
}

void ChunkedDeflate::Finish() {
  Submit(true);
  while (!inFlight_.empty()) WriteDone(true);
  const std::uint8_t trailer[4] = {static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
                                   static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
  output_(trailer);
}

void ChunkedDeflate::Submit(bool last) {
  std::shared_ptr<Piece> piece = std::move(filling_);
  piece->last = last;
  piece->inputBytes = piece->input.size();
  if (!last) {
    filling_ = std::make_shared<Piece>();
    filling_->input.reserve(chunkBytes_);
    const std::size_t n = std::min(kDeflateWindowBytes, piece->input.size());
    filling_->dictionary.assign(piece->input.end() - static_cast<std::ptrdiff_t>(n), piece->input.end());
  }
  inFlight_.push_back(piece);
  const StopCheck stop(stop_.Token, [done = done_.get(), atCheck = stop_.AtCheck] {
    if (done->abandoned) throw RunStopped();
    if (atCheck) atCheck();
  });
  pool_.Submit([piece, done = done_, stop] {
    if (!done->abandoned) {
      try {
        DeflateChunk(piece->output, piece->input, piece->dictionary, piece->last, stop);
        piece->adler = static_cast<std::uint32_t>(
            adler32(1, piece->input.data(), static_cast<uInt>(piece->input.size())));
      } catch (...) {
        piece->failure = std::current_exception();
      }
    }
    // The input is no longer needed; let it go before the writer gets round
    // to the piece.
    std::vector<std::uint8_t>().swap(piece->input);
    {
      std::lock_guard lock(done->mutex);
      piece->finished = true;
    }
    done->changed.notify_all();
  });
}

// Writes the chunks that are done, oldest first. Waits for the oldest when
// as many are in flight as allowed, and, when `finishing`, for every one.
void ChunkedDeflate::WriteDone(bool finishing) {
  // A stop wakes the wait at once rather than when the chunk is done.
  const std::stop_callback wake(stop_.Token, [done = done_] {
    { std::lock_guard lock(done->mutex); }
    done->changed.notify_all();
  });
  while (!inFlight_.empty()) {
    Piece& front = *inFlight_.front();
    bool finished = false;  // read under the lock: the chunk's thread sets it
    {
      std::unique_lock lock(done_->mutex);
      if (finishing || inFlight_.size() >= maxInFlight_)
        done_->changed.wait(lock, [&] { return front.finished || stop_.Token.stop_requested(); });
      else if (!front.finished)
        return;
      finished = front.finished;
    }
    if (!finished) throw RunStopped();  // the chunk is left to its thread, which drops it
    if (front.failure) std::rethrow_exception(front.failure);
    if (!headerWritten_) {
      output_(ZlibHeader(PngPicture::kCompressionLevel));
      headerWritten_ = true;
    }
    output_(front.output);
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, front.adler, static_cast<z_off_t>(front.inputBytes)));
    inFlight_.pop_front();
  }
}

}  // namespace velmora::png
