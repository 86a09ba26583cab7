// The PNG writer's image data deflated in chunks on several threads: the
// same bytes from any number of threads, a valid zlib stream of exactly the
// filtered rows, a small picture still one plain stream, and a writer that
// fails halfway leaves nothing behind for the threads to trip over.

#include "core/imagefiles/PngDeflate.h"
#include "core/imagefiles/PngEncoding.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/WorkerPool.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Encode(const WorkingBitmap& b, const png::DeflateSettings& settings) {
  Bytes file;
  const png::ByteSink sink = [&](std::span<const std::uint8_t> s) { file.insert(file.end(), s.begin(), s.end()); };
  png::Encoder encoder(b.Layout(), b.Height(), PhotoMetadata{}, sink, settings);
  for (int y = 0; y < b.Height(); ++y) encoder.Row(b, y);
  encoder.Finish();
  return file;
}

std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The IDAT data joined, after checking that every IDAT chunk but the last
// holds exactly kIdatChunkBytes.
Bytes ImageData(const Bytes& file) {
  Bytes data;
  std::vector<std::uint32_t> lengths;
  for (std::size_t pos = 8; pos + 12 <= file.size();) {
    const std::uint32_t n = Be32(&file[pos]);
    if (std::memcmp(&file[pos + 4], "IDAT", 4) == 0) {
      lengths.push_back(n);
      data.insert(data.end(), file.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                  file.begin() + static_cast<std::ptrdiff_t>(pos + 8 + n));
    }
    pos += 12 + n;
  }
  for (std::size_t k = 0; k + 1 < lengths.size(); ++k) EXPECT_EQ(lengths[k], PngPicture::kIdatChunkBytes);
  EXPECT_FALSE(lengths.empty());
  if (!lengths.empty()) {
    EXPECT_GT(lengths.back(), 0u);
  }
  return data;
}

// Inflates a whole zlib stream; zlib checks the header and the Adler-32.
Bytes Inflate(const Bytes& stream, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

// One zlib stream of `data` at the writer's settings, in one call.
Bytes OneStream(const Bytes& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, PngPicture::kCompressionLevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
  zs.next_in = const_cast<Bytef*>(data.data());
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

std::size_t FilteredBytes(const WorkingBitmap& b) {
  return static_cast<std::size_t>(b.Height()) * (1 + 3 * static_cast<std::size_t>(b.Width()));
}

TEST(PngDeflate, SameBytesFromOneTwoAndEightThreads) {
  // 24 chunks of 32 KiB, so that eight threads have several each.
  const WorkingBitmap picture = test::PhotoLike(512, 500);
  png::DeflateSettings settings;
  settings.ChunkBytes = png::kDeflateWindowBytes;
  WorkerPool one(1), two(2), eight(8);
  settings.Pool = &one;
  const Bytes reference = Encode(picture, settings);
  for (WorkerPool* pool : {&two, &eight, &two, &eight}) {
    settings.Pool = pool;
    EXPECT_EQ(Encode(picture, settings), reference) << pool->Size() << " threads";
  }

  // The stream holds exactly the filtered rows of the one-stream file, under
  // a valid Adler-32, and the picture reads back as it was.
  settings.ChunkBytes = FilteredBytes(picture);
  const Bytes single = Encode(picture, settings);
  const Bytes rows = Inflate(ImageData(single), FilteredBytes(picture));
  ASSERT_EQ(rows.size(), FilteredBytes(picture));
  EXPECT_EQ(Inflate(ImageData(reference), FilteredBytes(picture)), rows);
  PngPicture back;
  back.LoadFromData(reference, QStringLiteral("chunked.png"));
  for (int y = 0; y < picture.Height(); y += 37)
    ASSERT_EQ(std::memcmp(back.Bitmap().ScanLine(y), picture.ScanLine(y), 3 * 512), 0) << "row " << y;
}

// Image data of one chunk or less are the plain zlib stream a single-threaded
// writer makes; one byte more is cut into chunks.
TEST(PngDeflate, PictureOfOneChunkIsOneStream) {
  struct Case {
    int height;
    bool oneStream;
  };
  // 85 RGB pixels and the filter byte: 256 bytes a row, 256 rows a chunk.
  for (const Case c : {Case{200, true}, Case{256, true}, Case{257, false}}) {
    SCOPED_TRACE(c.height);
    const WorkingBitmap picture = test::PhotoLike(85, c.height);
    png::DeflateSettings settings;
    settings.ChunkBytes = 65536;
    const Bytes data = ImageData(Encode(picture, settings));
    const Bytes rows = Inflate(data, FilteredBytes(picture));
    ASSERT_EQ(rows.size(), FilteredBytes(picture));
    EXPECT_EQ(data == OneStream(rows), c.oneStream);
  }
}

// Chunks cost next to nothing in size: each is primed with the window before
// it, so matches still reach across the cut. (Chunks of a quarter of the
// usual size, so that a small picture has several.)
TEST(PngDeflate, ChunkedFileIsWithinHalfAPercentOfOneStream) {
  const WorkingBitmap picture = test::PhotoLike(700, 500);  // 1.05 MB of rows: 5 chunks
  png::DeflateSettings chunked, single;
  chunked.ChunkBytes = png::DeflateSettings::kDefaultChunkBytes / 4;
  single.ChunkBytes = FilteredBytes(picture);
  const std::size_t a = Encode(picture, chunked).size(), b = Encode(picture, single).size();
  EXPECT_NE(a, b);
  EXPECT_LE(static_cast<double>(a), 1.005 * static_cast<double>(b)) << a << " against " << b;
}

// Each chunk is primed with the 32 KiB before it: rows that repeat one
// another stay matches right after every cut, instead of a row of literals
// per chunk.
TEST(PngDeflate, RepeatsAcrossTheCutStayMatches) {
  const WorkingBitmap noise = test::RandomPicture(4000, 1, 24, 5);
  WorkingBitmap picture;
  picture.Create(4000, 200, 24);
  for (int y = 0; y < picture.Height(); ++y) std::memcpy(picture.ScanLine(y), noise.ScanLine(0), 3 * 4000);
  png::DeflateSettings chunked, single;
  chunked.ChunkBytes = 65536;  // 37 chunks of 5.5 rows of 12 001 bytes
  single.ChunkBytes = FilteredBytes(picture);
  const std::size_t a = Encode(picture, chunked).size(), b = Encode(picture, single).size();
  EXPECT_LT(a, b + 37 * 400) << a << " against " << b;  // a chunk's own block headers, not a row
}

// A chunk goes into deflate a piece at a time so that a stop is heard in
// between; the bytes must be those of the whole chunk given in one call, or
// files would change with the piece size.
TEST(PngDeflate, AChunkFedInPiecesIsTheChunkDeflatedInOneCall) {
  const WorkingBitmap picture = test::PhotoLike(400, 300);
  const Bytes input(picture.Bits(), picture.Bits() + picture.Stride() * 300);  // 360 000 bytes: six pieces
  const Bytes dictionary(input.begin(), input.begin() + png::kDeflateWindowBytes);
  const std::span<const std::uint8_t> rest(input.data() + png::kDeflateWindowBytes, input.size() - png::kDeflateWindowBytes);
  for (const bool last : {false, true}) {
    for (const bool primed : {false, true}) {
      SCOPED_TRACE(std::string(last ? "last" : "not last") + (primed ? ", primed" : ""));
      const std::span<const std::uint8_t> chunk = primed ? rest : std::span<const std::uint8_t>(input);
      z_stream zs{};
      ASSERT_EQ(deflateInit2(&zs, PngPicture::kCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
      if (primed) {
        ASSERT_EQ(deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
      }
      Bytes expected(deflateBound(&zs, static_cast<uLong>(chunk.size())) + 16);
      zs.next_in = const_cast<Bytef*>(chunk.data());
      zs.avail_in = static_cast<uInt>(chunk.size());
      zs.next_out = expected.data();
      zs.avail_out = static_cast<uInt>(expected.size());
      EXPECT_EQ(deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH), last ? Z_STREAM_END : Z_OK);
      expected.resize(expected.size() - zs.avail_out);
      deflateEnd(&zs);
      Bytes out;
      png::DeflateChunk(out, chunk, primed ? std::span<const std::uint8_t>(dictionary) : std::span<const std::uint8_t>(), last);
      EXPECT_EQ(out, expected);
    }
  }
}

// A file that cannot be written (a full disk) ends the run while chunks are
// still being deflated; the threads finish or drop them without touching the
// writer that is gone, and the pool serves the next file.
TEST(PngDeflate, FailedWriteLeavesThePoolWorking) {
  const WorkingBitmap picture = test::PhotoLike(512, 500);
  WorkerPool pool(2);
  png::DeflateSettings settings;
  settings.ChunkBytes = png::kDeflateWindowBytes;
  settings.Pool = &pool;
  const std::size_t size = Encode(picture, settings).size();
  for (const std::size_t fullAt : {std::size_t{100}, size / 2, size - 20}) {
    SCOPED_TRACE(fullAt);
    std::size_t written = 0;
    const png::ByteSink sink = [&](std::span<const std::uint8_t> s) {
      written += s.size();
      if (written > fullAt) throw std::runtime_error("disk full");
    };
    EXPECT_THROW(
        {
          png::Encoder encoder(picture.Layout(), picture.Height(), PhotoMetadata{}, sink, settings);
          for (int y = 0; y < picture.Height(); ++y) encoder.Row(picture, y);
          encoder.Finish();
        },
        std::runtime_error);
  }
  WorkerPool one(1);
  png::DeflateSettings reference = settings;
  reference.Pool = &one;
  EXPECT_EQ(Encode(picture, settings), Encode(picture, reference));
}

TEST(WorkerPool, RunsEveryTaskFromEveryThreadBeforeItCloses) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(3);
    EXPECT_EQ(pool.Size(), 3);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t)
      submitters.emplace_back([&] {
        for (int k = 0; k < 250; ++k) pool.Submit([&] { ++ran; });
      });
    for (auto& t : submitters) t.join();
  }
  EXPECT_EQ(ran.load(), 1000);
  EXPECT_GE(CoreCount(), 1);
  EXPECT_GE(WorkerPool::Shared().Size(), 1);
}

}  // namespace
}  // namespace velmora
