// libFuzzer target for the BMP reader and writer.
//
// Every input must either be refused with an ImageFormatError or give a
// picture whose pixels can be read and written; a picture that loads must
// survive being written and read again with the same rows, depth and colour
// table.
//
// Each input is also read through BmpRowSource in bands of a height the
// input chooses. The whole-file loader reads the same source in one band of
// the whole height, so the rows, format and gaps must be the same; where the
// source refuses from the headers, the loader must refuse with the same
// words (or stop at its pixel limit first, which the source does not have).
// A source that streams a file the loader refuses is a finding unless that
// limit is why.
//
// Seed corpus: tests/data/bmpsuite/{g,q,b}, tests/data/bmp-regressions,
// tests/data/hostile. Run, for example:
//   build/fuzz/fuzz/bmp_fuzz -max_total_time=480 -rss_limit_mb=2048 corpus/ tests/data/bmpsuite/g ...
#include "core/imagefiles/BmpRowStreams.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"

#include "RowChecks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Writing copies the rows; pictures of a few megabytes are enough to cover
// the writer, larger ones (which a tiny file can declare) only cost time.
constexpr std::size_t kMaxWrittenBytes = std::size_t{1} << 24;
// Pictures held whole: within the fuzzer's memory limit, under the sanitizers.
constexpr std::uint64_t kMaxHeldBytes = std::uint64_t{256} << 20;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Exercise(velmora::WorkingBitmap& b) {
  using namespace velmora;
  if (!b.Empty()) {
    const int w = b.Width(), h = b.Height();
    const int xs[] = {0, w / 2, w - 1};
    const int ys[] = {0, h / 2, h - 1};
    for (int y : ys)
      for (int x : xs) Check(b.GetPixel(x, y) >> 24 == 0);
    b.SetPixel(w - 1, h - 1, MakeColor(200, 100, 50));
  }
  if (b.ImageSize() > kMaxWrittenBytes) return;

  const std::vector<std::uint8_t> written = SaveBmpToMemory(b, QStringLiteral("fuzz.bmp"));
  WorkingBitmap back = LoadBmpFromMemory(written, QStringLiteral("fuzz.bmp"));
  Check(back.Width() == b.Width() && back.Height() == b.Height());
  // An empty file gives a picture without a depth, which is written as 24 bits.
  Check(back.BitsPerPixel() == (b.BitsPerPixel() != 0 ? b.BitsPerPixel() : 24));
  Check(back.TopDown() == b.TopDown());
  Check(back.ImageSize() == b.ImageSize());
  Check(b.ImageSize() == 0 || std::memcmp(back.Bits(), b.Bits(), b.ImageSize()) == 0);
  Check(back.ColorTable() == b.ColorTable());
  Check(SaveBmpToMemory(back) == written);
}

// The loader's refusal of a picture beyond the pixel limit of pictures held
// whole, which the source does not share.
bool BeyondPixelLimit(const std::string& error) {
  return error.find("larger than this program accepts") != std::string::npos;
}

void CompareRows(const std::uint8_t* data, std::size_t size) {
  using namespace velmora;
  const QString name = QStringLiteral("fuzz.bmp");
  std::optional<BmpRowSource> source;
  std::string sourceError;
  try {
    source.emplace(BorrowedBytes({data, size}, name));
  } catch (const ImageFileError& e) {
    sourceError = e.what();
  }
  WorkingBitmap loaded;
  ReadGaps loadedGaps;
  std::string loadError;
  if (!source) {
    try {
      loaded = LoadBmpFromMemory({data, size}, name, &loadedGaps);
    } catch (const ImageFileError& e) {
      loadError = e.what();
    }
    if (loadError.empty()) fuzz::Finding("source refuses what loads: " + sourceError);
    if (!BeyondPixelLimit(loadError) && loadError != sourceError)
      fuzz::Finding("source refuses with \"" + sourceError + "\", the loader with \"" + loadError + "\"");
    return;
  }
  if (source->Format().Height == 0) return;  // no rows
  // The loader holds the picture whole; the writer's bound keeps that quick.
  if (source->Format().PixelBytes() > kMaxWrittenBytes) return;
  try {
    loaded = LoadBmpFromMemory({data, size}, name, &loadedGaps);
  } catch (const ImageFileError& e) {
    if (!BeyondPixelLimit(e.what())) fuzz::Finding(std::string("source streams what the loader refuses: ") + e.what());
    return;
  }
  try {
    fuzz::ExpectRowsOf(*source, loaded, fuzz::BandRowsFor(data, size));
  } catch (const ImageFileError& e) {
    fuzz::Finding(std::string("source fails on rows that load: ") + e.what());
  }
  fuzz::Expect(source->Gaps() == loadedGaps, "gaps");
}

// Whether the picture of an input would take more memory than a run may
// use once read whole: a few bytes of run-length codes can claim 4 GiB of
// rows, all of which the rows read into memory write. The loader's checks
// before it allocates are the source's, which every input goes through.
bool TooLargeToHold(const std::uint8_t* data, std::size_t size) {
  try {
    const velmora::BmpRowSource source(velmora::BorrowedBytes({data, size}, QStringLiteral("fuzz.bmp")));
    return source.Format().PixelBytes() > kMaxHeldBytes;
  } catch (const velmora::ImageFileError&) {
    return false;  // refused from the headers: the loader must refuse it too
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    if (!TooLargeToHold(data, size)) {
      velmora::WorkingBitmap b = velmora::LoadBmpFromMemory({data, size}, QStringLiteral("fuzz.bmp"));
      Exercise(b);
    }
  } catch (const velmora::ImageFormatError&) {
    // a refused file is a correct outcome
  }
  CompareRows(data, size);
  return 0;
}
