#pragma once
// The image data of a PNG file deflated on every core, the way pigz does it:
// the filtered rows are cut into chunks of a fixed size, each chunk is
// deflated on its own (primed with the 32 KiB before it, so that matches
// still reach back across the cut) and ended at a byte boundary, and the
// chunks' outputs are joined in order into one zlib stream whose Adler-32 is
// combined from theirs. The bytes depend only on the data and the chunk
// size, never on how many threads did the work or when. Internal to
// core/imagefiles.

#include "core/support/Errors.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace velmora {
class WorkerPool;
}

namespace velmora::png {

/// How a written PNG file's image data are deflated.
struct DeflateSettings {
  /// Filtered bytes per chunk. Image data of at most this size are one
  /// plain zlib stream, as a single-threaded writer makes it. At least
  /// kDeflateWindowBytes (smaller values are taken as that).
  std::size_t ChunkBytes = kDefaultChunkBytes;
  /// Where the chunks are deflated; null means WorkerPool::Shared().
  WorkerPool* Pool = nullptr;
  /// Asks the stream to end: a chunk being deflated stops at its next piece
  /// of input, and Write or Finish, waiting for a chunk, throws RunStopped.
  StopCheck Stop = {};

  /// One MiB: chunks large enough that the cut costs under 0.1 % of the
  /// file and the hand-over nothing, small enough that a picture of a few
  /// megapixels keeps every core busy and the chunks in flight stay a few
  /// megabytes.
  static constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 20;
};

/// The window that deflate looks back in, and the dictionary of each chunk.
inline constexpr std::size_t kDeflateWindowBytes = std::size_t{1} << 15;

/// Raw deflate of one chunk at the PNG writer's settings into `out`
/// (resized to what was written), primed with `dictionary` (at most the
/// window) and ended at a byte boundary with an empty stored block, or, when
/// `last`, with the final block. Throws std::bad_alloc, and RunStopped when
/// `stop`, asked before each piece of the input, is requested.
void DeflateChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> input,
                  std::span<const std::uint8_t> dictionary, bool last, const StopCheck& stop = {});

/// A zlib stream (header, deflate data, Adler-32) of the bytes given to
/// Write, deflated in chunks by the pool's threads and handed to `output`
/// in order on the thread that calls Write and Finish. At most a few chunks
/// are in flight: Write waits for the oldest when the pool is behind.
class ChunkedDeflate {
public:
  using Output = std::function<void(std::span<const std::uint8_t>)>;

  /// `output` must outlive the object. Nothing is written before the first
  /// chunk is done.
  ChunkedDeflate(const Output& output, const DeflateSettings& settings);
  /// Chunks still in flight are abandoned: their threads drop them at
  /// their next look at the stop, and the destructor waits until they have.
  ~ChunkedDeflate();
  ChunkedDeflate(const ChunkedDeflate&) = delete;
  ChunkedDeflate& operator=(const ChunkedDeflate&) = delete;

  /// Adds bytes to the stream. Rethrows a chunk's failure (std::bad_alloc)
  /// and whatever `output` throws.
  void Write(std::span<const std::uint8_t> bytes);
  /// Ends the stream: waits for every chunk and writes the rest.
  void Finish();

private:
  struct Piece;
  struct Done;
  void Submit(bool last);
  void WriteDone(bool finishing);

  const Output& output_;
  std::size_t chunkBytes_;
  WorkerPool& pool_;
  std::size_t maxInFlight_;
  StopCheck stop_;
  std::shared_ptr<Done> done_;
  std::shared_ptr<Piece> filling_;
  std::deque<std::shared_ptr<Piece>> inFlight_;
  std::uint32_t adler_ = 1;
  bool headerWritten_ = false;
};

}  // namespace velmora::png
