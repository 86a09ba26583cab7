// The preview of a 50-megapixel photo (8660 × 5773), as the preview window's
// worker does it, for a 1920 × 1080 screen whose preview box is two thirds
// of it (1280 × 720):
//   FirstPicture  reading the file for the screen and drawing the framed,
//                 fitted picture: what the window shows first (a JPEG through
//                 libjpeg's reduced decoding, a PNG or BMP read whole);
//   Corners       reading the full picture for the lit corner at 100 % and
//                 drawing it: a JPEG's second step (PNG and BMP have their
//                 corners from the first);
//   NewFrame      a change of the values with the file already read: the
//                 picture and the corner drawn again.
// The sum of FirstPicture and Corners is the time until the JPEG's preview is
// complete. Run alone: the figures are wall-clock times.

#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/job/PreviewPictures.h"
#include "support/TestSupport.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace velmora {
namespace {

constexpr int kWidth = 8660;
constexpr int kHeight = 5773;
const QSize kScreen(1920, 1080);
const QSize kBox(1280, 720);

struct Files {
  QTemporaryDir dir;
  QString jpg = dir.filePath(QStringLiteral("photo.jpg"));
  QString png = dir.filePath(QStringLiteral("photo.png"));
  QString bmp = dir.filePath(QStringLiteral("photo.bmp"));
  Files() {
    WorkingBitmap photo = test::PhotoLike(kWidth, kHeight);
    {
      JpegPicture jpeg;
      jpeg.Assign(photo);
      jpeg.SetQuality(92);  // a camera's usual setting
      jpeg.SaveToFile(jpg);
    }
    {
      PngPicture p;
      p.Assign(photo);
      p.SaveToFile(png);
    }
    photo.SaveToFile(bmp);
  }
};

Files& Shared() {
  static Files f;
  return f;
}

FrameSettings Frame() {
  FrameSettings s;
  s.FrameThickness = 12;
  s.FrameDistinctness = 60;
  s.LightenCorner = LitCorner::LowerRight;
  return s;
}

const QString& FileOf(int kind) {
  Files& f = Shared();
  return kind == 0 ? f.jpg : kind == 1 ? f.png : f.bmp;
}

void BM_FirstPicture(benchmark::State& state) {
  const QString& path = FileOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const PreviewSource source = LoadPreviewSource(path, kScreen);
    WorkingBitmap shown = RenderPreviewPicture(source, Frame(), kBox);
    benchmark::DoNotOptimize(shown.Bits());
  }
}

void BM_Corners(benchmark::State& state) {
  const QString& path = Shared().jpg;
  PreviewSource reduced = LoadPreviewSource(path, kScreen);
  for (auto _ : state) {
    PreviewSource source = reduced;
    LoadPreviewCorners(source, path);
    WorkingBitmap corner = RenderPreviewCorner(source, Frame());
    benchmark::DoNotOptimize(corner.Bits());
  }
}

void BM_NewFrame(benchmark::State& state) {
  PreviewSource source = LoadPreviewSource(Shared().jpg, kScreen);
  LoadPreviewCorners(source, Shared().jpg);
  FrameSettings s = Frame();
  for (auto _ : state) {
    s.FrameThickness = s.FrameThickness % 256 + 1;
    WorkingBitmap shown = RenderPreviewPicture(source, s, kBox);
    WorkingBitmap corner = RenderPreviewCorner(source, s);
    benchmark::DoNotOptimize(shown.Bits());
    benchmark::DoNotOptimize(corner.Bits());
  }
}

BENCHMARK(BM_FirstPicture)->Arg(0)->Arg(1)->Arg(2)->ArgName("jpg0_png1_bmp2")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_Corners)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_NewFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
}  // namespace velmora
