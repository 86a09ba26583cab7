// libFuzzer target for the BMP reader and writer.
//
// Every input must either be refused with an ImageFormatError or give a
// picture whose pixels can be read and written; a picture that loads must
// survive being written and read again with the same rows, depth and colour
// table. Seed corpus: tests/data/bmpsuite/{g,q,b}.
#include "core/bitmap/BmpFile.h"
#include "core/support/Errors.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Writing copies the rows; pictures of a few megabytes are enough to cover
// the writer, larger ones (which a tiny file can declare) only cost time.
constexpr std::size_t kMaxWrittenBytes = std::size_t{1} << 24;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    velmora::WorkingBitmap b = velmora::LoadBmpFromMemory({data, size}, QStringLiteral("fuzz.bmp"));
    Exercise(b);
  } catch (const velmora::ImageFormatError&) {
    // a refused file is a correct outcome
  }
  return 0;
}
