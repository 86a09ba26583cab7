// What the preview shows against what Save writes: the lit corner at full
// size is the saved file's corner to the bit, in every layout and corner;
// the reduced picture carries the frame scaled by its own factor; a JPEG is
// read reduced by its decoder and a damaged file fails as it does on Save.

#include "core/job/PreviewPictures.h"
#include "core/bitmap/BitmapCopies.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/JpegRowStreams.h"
#include "core/bitmap/HeldRowSource.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stop_token>

namespace velmora {
namespace {

using test::B;
using test::G;
using test::R;

constexpr LitCorner kCorners[] = {LitCorner::UpperLeft, LitCorner::UpperRight, LitCorner::LowerLeft,
                                  LitCorner::LowerRight};

FrameSettings Frame(int thickness, LitCorner corner, bool border = true, int distinctness = 60, int smoothness = 40) {
  FrameSettings s;
  s.FrameThickness = thickness;
  s.FrameDistinctness = distinctness;
  s.FrameSmoothness = smoothness;
  s.LightenCorner = corner;
  s.BlackBorder = border;
  return s;
}

class PreviewPicturesTest : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }

  QString Jpeg(const QString& name, const WorkingBitmap& picture) {
    JpegPicture jpeg;
    jpeg.Assign(picture);
    jpeg.SetQuality(95);
    jpeg.SaveToFile(Path(name));
    return Path(name);
  }
};

// The file at `path` through libjpeg's reduced decoding at `eighths`.
WorkingBitmap ReducedJpeg(const QString& path, int eighths) {
  JpegRowSource rows(path);
  rows.SetScale(eighths);
  rows.Start();
  return ReadWholePicture(rows);
}

// The square of the corner view at `corner` of a picture of size w × h.
QRect ShownCorner(int w, int h, LitCorner corner) {
  const int sw = std::min(kPreviewCornerSide, w), sh = std::min(kPreviewCornerSide, h);
  const bool right = corner == LitCorner::UpperRight || corner == LitCorner::LowerRight;
  const bool bottom = corner == LitCorner::LowerLeft || corner == LitCorner::LowerRight;
  return {right ? w - sw : 0, bottom ? h - sh : 0, sw, sh};
}

void ExpectCornerOfSavedFile(const WorkingBitmap& full, const PreviewSource& source, const FrameSettings& settings,
                             const std::string& what) {
  WorkingBitmap saved = full;
  RenderFrame(saved, settings, {});
  const WorkingBitmap corner = RenderPreviewCorner(source, settings);
  const QRect expected = ShownCorner(full.Width(), full.Height(), settings.LightenCorner);
  ASSERT_EQ(corner.Width(), expected.width()) << what;
  ASSERT_EQ(corner.Height(), expected.height()) << what;
  for (int y = 0; y < corner.Height(); ++y)
    for (int x = 0; x < corner.Width(); ++x)
      ASSERT_EQ(corner.GetPixel(x, y), saved.GetPixel(expected.left() + x, expected.top() + y))
          << what << " at " << x << "," << y;
}

// The corners are cut from the full picture, so their far edges lie inside
// it; the frame drawn on them must still be the frame of the whole, in every
// layout (the indexed ones store nearest colours, the narrow ones round).
TEST_F(PreviewPicturesTest, CornerIsTheSavedFilesCorner) {
  struct Size { int w, h; };
  for (const int bits : {24, 8, 4, 16, 32}) {
    for (const Size size : {Size{700, 660}, Size{300, 250}}) {
      const WorkingBitmap full = test::RandomPicture(size.w, size.h, bits, static_cast<std::uint32_t>(bits));
      const QString path = Path(QStringLiteral("p%1-%2.bmp").arg(bits).arg(size.w));
      WorkingBitmap(full).SaveToFile(path);
      const PreviewSource source = LoadPreviewSource(path, {200, 200});
      ASSERT_TRUE(source.HasCorners()) << "a BMP is read at full size, so its corners come at once";
      for (const LitCorner corner : kCorners)
        for (const int thickness : {1, 12, 124})
          for (const bool border : {true, false}) {
            const FrameSettings settings = Frame(thickness, corner, border);
            if (!FrameFits(size.w, size.h, settings)) continue;
            ExpectCornerOfSavedFile(full, source, settings,
                                    "bits " + std::to_string(bits) + ", " + std::to_string(size.w) + " wide, corner " +
                                        std::to_string(static_cast<int>(corner)) + ", thickness " +
                                        std::to_string(thickness) + (border ? " with line" : ""));
          }
    }
  }
}

TEST_F(PreviewPicturesTest, WidestFrameCornerOnALargePicture) {
  const WorkingBitmap full = test::PhotoLike(1400, 900);
  const QString path = Path(QStringLiteral("wide.bmp"));
  WorkingBitmap(full).SaveToFile(path);
  const PreviewSource source = LoadPreviewSource(path, {300, 300});
  for (const LitCorner corner : kCorners) ExpectCornerOfSavedFile(full, source, Frame(256, corner), "thickness 256");
}

TEST(PreviewFrameSettings, Table) {
  struct Case { int thickness; bool border; double scale; QSize shown; int expected; };
  const Case cases[] = {
      {12, true, 0.5, {500, 400}, 6},       // the same factor as the picture
      {5, true, 0.3, {300, 200}, 2},        // 1.5 rounds up
      {1, true, 0.1, {100, 100}, 1},        // never thinner than a pixel
      {256, true, 0.25, {100, 80}, 39},     // at most what the shown picture holds: 80/2 − the line
      {256, false, 0.25, {100, 80}, 40},
      {200, true, 1.0, {1000, 1000}, 200},  // shown at full size: unchanged
  };
  for (const Case& c : cases) {
    const FrameSettings in = Frame(c.thickness, LitCorner::LowerLeft, c.border, 33, 77);
    const FrameSettings out = PreviewFrameSettings(in, c.scale, c.shown);
    EXPECT_EQ(out.FrameThickness, c.expected) << c.thickness << " at " << c.scale;
    EXPECT_EQ(out.FrameDistinctness, 33);
    EXPECT_EQ(out.FrameSmoothness, 77);
    EXPECT_EQ(out.LightenCorner, LitCorner::LowerLeft);
    EXPECT_EQ(out.BlackBorder, c.border);
  }
}

// On an even gray picture the band of the reduced picture is exactly the
// scaled thickness wide: shaded inside it, untouched beyond it.
TEST_F(PreviewPicturesTest, ReducedPictureCarriesTheScaledBand) {
  const QString path = Path(QStringLiteral("gray.bmp"));
  test::Uniform24(1200, 800, test::Gray(128)).SaveToFile(path);
  const PreviewSource source = LoadPreviewSource(path, {1920, 1080});
  const FrameSettings settings = Frame(40, LitCorner::UpperLeft, false, 80, 10);
  const WorkingBitmap shown = RenderPreviewPicture(source, settings, {300, 300});
  ASSERT_EQ(shown.Width(), 300);
  ASSERT_EQ(shown.Height(), 200);
  const int band = 10;  // 40 × 300/1200
  const int x = 150;    // middle of the top edge
  for (int y = 0; y < band; ++y) EXPECT_GT(R(shown.GetPixel(x, y)), 128) << "row " << y << " is in the lit band";
  for (int y = band; y < 100; ++y) EXPECT_EQ(shown.GetPixel(x, y), test::Gray(128)) << "row " << y;
  for (int y = 200 - band; y < 200; ++y) EXPECT_LT(R(shown.GetPixel(x, y)), 128) << "row " << y << " is in the dark band";
  // And it is the renderer's own output on the same reduced picture.
  WorkingBitmap expected = ShrunkCopy(source.Base, {300, 200});
  RenderFrame(expected, PreviewFrameSettings(settings, 0.25, {300, 200}), {});
  for (int y = 0; y < 200; ++y)
    for (int xx = 0; xx < 300; ++xx) ASSERT_EQ(shown.GetPixel(xx, y), expected.GetPixel(xx, y)) << xx << "," << y;
}

// A palette picture keeps its palette in the saved file, so its frame snaps
// to those colours; the reduced picture shows the same snapped band.
TEST_F(PreviewPicturesTest, ReducedPaletteBandTakesThePalettesColours) {
  WorkingBitmap logo;
  logo.Create(120, 90, 8);
  std::vector<PixelColor> palette;
  for (int k = 0; k < 11; ++k) palette.push_back(MakeColor(20 * k + 30, 255 - 20 * k, (60 * k) % 256));
  logo.SetColorTable(palette);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) logo.SetPixel(x, y, palette[static_cast<std::size_t>((x / 10 + y / 15) % 11)]);
  const QString path = Path(QStringLiteral("logo.bmp"));
  WorkingBitmap(logo).SaveToFile(path);
  const PreviewSource source = LoadPreviewSource(path, {1920, 1080});
  const FrameSettings settings = Frame(12, LitCorner::UpperLeft, true, 70, 30);
  WorkingBitmap saved = logo;
  RenderFrame(saved, settings, {});
  for (const QSize box : {QSize(120, 90), QSize(60, 45)}) {
    const WorkingBitmap shown = RenderPreviewPicture(source, settings, box);
    for (int y = 0; y < shown.Height(); ++y)
      for (int x = 0; x < shown.Width(); ++x) {
        const PixelColor c = shown.GetPixel(x, y);
        const bool framed = x < 7 || y < 7 || x >= shown.Width() - 7 || y >= shown.Height() - 7;
        if (framed) {
          ASSERT_NE(std::find(palette.begin(), palette.end(), c) == palette.end() && c != 0, true)
              << "a colour the file cannot hold at " << x << "," << y << " in " << box.width();
        }
      }
    if (box.width() != 120) continue;
    // At full size the band along an edge, away from the corners, is the file's.
    for (int y = 0; y < 13; ++y)
      for (int x = 20; x < 100; ++x) ASSERT_EQ(shown.GetPixel(x, y), saved.GetPixel(x, y)) << x << "," << y;
  }
}

TEST_F(PreviewPicturesTest, JpegIsReadReducedThenItsCornersAtFullSize) {
  const WorkingBitmap picture = test::PhotoLike(1600, 1200);
  const QString path = Jpeg(QStringLiteral("photo.jpg"), picture);

  struct Case { QSize box; QSize read; bool full; };
  const Case cases[] = {
      {{200, 150}, {200, 150}, false},   // an eighth covers it
      {{300, 300}, {400, 300}, false},   // two eighths: 300 × 225 needs more than 200 × 150
      {{1000, 1000}, {1000, 750}, false},  // five eighths
      {{1600, 1200}, {1600, 1200}, true},  // all of it: the ordinary decoding
  };
  for (const Case& c : cases) {
    const PictureRowsForView view = OpenPictureRowsForView(path, c.box);
    EXPECT_EQ(view.FileSize, QSize(1600, 1200));
    EXPECT_EQ(QSize(view.Rows->Format().Width(), view.Rows->Format().Height), c.read) << c.box.width();
    EXPECT_EQ(view.FullSize, c.full);
  }

  // The reduced decoding shows the same picture as the full one, shrunk.
  JpegPicture jpeg;
  jpeg.LoadFromFile(path);
  const WorkingBitmap full = jpeg.Bitmap();
  const WorkingBitmap shrunk = ShrunkCopy(full, {400, 300});
  const WorkingBitmap reduced = ReducedJpeg(path, 2);
  ASSERT_EQ(reduced.Width(), 400);
  long long difference = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const PixelColor a = reduced.GetPixel(x, y), b = shrunk.GetPixel(x, y);
      difference += std::abs(R(a) - R(b)) + std::abs(G(a) - G(b)) + std::abs(B(a) - B(b));
    }
  EXPECT_LT(static_cast<double>(difference) / (400 * 300 * 3), 3.0);

  PreviewSource source = LoadPreviewSource(path, {400, 300});
  EXPECT_EQ(QSize(source.Base.Width(), source.Base.Height()), QSize(400, 300));
  EXPECT_FALSE(source.HasCorners());
  LoadPreviewCorners(source, path);
  ASSERT_TRUE(source.HasCorners());
  for (const LitCorner corner : kCorners) ExpectCornerOfSavedFile(full, source, Frame(20, corner), "JPEG");
}

TEST_F(PreviewPicturesTest, GrayJpegIsReadReducedInColourRows) {
  const WorkingBitmap reduced = ReducedJpeg(test::DataFile(QStringLiteral("jpeg/go/video-005.gray.jpg")), 4);
  ASSERT_EQ(reduced.BitsPerPixel(), 24);
  EXPECT_EQ(reduced.Width(), 75);
  EXPECT_EQ(reduced.Height(), 52);  // 103 / 2, rounded up
  for (int y = 0; y < reduced.Height(); ++y)
    for (int x = 0; x < reduced.Width(); ++x) {
      const PixelColor c = reduced.GetPixel(x, y);
      ASSERT_TRUE(R(c) == G(c) && G(c) == B(c)) << x << "," << y;
    }
}

// A picture beyond what a picture held whole may have, which Save frames as
// rows, is shown: a JPEG of 40000 × 40000 pixels (its header says so) opens
// for the view at an eighth of its size.
TEST_F(PreviewPicturesTest, PictureBeyondTheHeldLimitIsShown) {
  QByteArray bytes = test::FileBytes(Jpeg(QStringLiteral("small.jpg"), test::PhotoLike(64, 48)));
  const qsizetype sof = bytes.indexOf(QByteArray("\xFF\xC0", 2));
  ASSERT_GT(sof, 0);
  bytes.replace(sof + 5, 4, QByteArray("\x9C\x40\x9C\x40", 4));  // height, width
  const QString path = Path(QStringLiteral("huge.jpg"));
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  const PictureRowsForView view = OpenPictureRowsForView(path, {1920, 1080});
  EXPECT_EQ(view.FileSize, QSize(40000, 40000));
  EXPECT_FALSE(view.FullSize);
  EXPECT_EQ(view.Rows->Format().Width(), 5000);
  EXPECT_EQ(view.Rows->Format().Height, 5000);
}

// A source that counts the rows asked of it and asks for the stop after a
// given number of bands, as a new file name or quitting would.
class CountingRows final : public RowSource {
public:
  CountingRows(WorkingBitmap picture, std::stop_source& stop, int stopAfterBands)
      : held_(std::move(picture)), stop_(stop), stopAfter_(stopAfterBands) {
    format_ = held_.Format();
  }
  void ReadRows(WorkingBitmap& band, int count) override {
    held_.ReadRows(band, count);
    rows += count;
    if (++bands == stopAfter_) stop_.request_stop();
  }
  void Finish() override { ++finished; }
  int rows = 0, bands = 0, finished = 0;

private:
  HeldRowSource held_;
  std::stop_source& stop_;
  int stopAfter_;
};

// The rows pass once, band by band: a stop asked for during a band ends the
// reading before the next one, and a reading left alone keeps exactly the
// reduced picture and the corners of the whole.
TEST(PreviewReading, StopsAtTheNextBandAndOtherwiseKeepsTheWhole) {
  // 3000 × 1000 at 24 bits: a band of 1 MiB holds 116 rows, so 9 bands.
  const WorkingBitmap full = test::PhotoLike(3000, 1000);
  const QSize limit(300, 300);
  {
    std::stop_source stop;
    CountingRows rows(full, stop, 2);
    EXPECT_THROW(ReadPreviewSource(rows, {3000, 1000}, true, limit, stop.get_token()), RunStopped);
    EXPECT_EQ(rows.bands, 2) << "no band is read after the stop";
    EXPECT_LT(rows.rows, 1000);
    EXPECT_EQ(rows.finished, 0);
  }
  std::stop_source never;
  CountingRows rows(full, never, -1);
  const PreviewSource source = ReadPreviewSource(rows, {3000, 1000}, true, limit, never.get_token());
  EXPECT_EQ(rows.rows, 1000);
  EXPECT_GT(rows.bands, 2) << "the test needs several bands";
  EXPECT_EQ(rows.finished, 1);
  const WorkingBitmap shrunk = ShrunkCopy(full, FittedSize({3000, 1000}, limit));
  ASSERT_EQ(QSize(source.Base.Width(), source.Base.Height()), QSize(shrunk.Width(), shrunk.Height()));
  for (int y = 0; y < shrunk.Height(); ++y)
    ASSERT_EQ(0, std::memcmp(source.Base.ScanLine(y), shrunk.ScanLine(y), shrunk.Stride())) << "row " << y;
  ASSERT_TRUE(source.HasCorners());
  for (const LitCorner corner : kCorners) ExpectCornerOfSavedFile(full, source, Frame(30, corner), "rows in bands");
}

TEST_F(PreviewPicturesTest, DamagedFilesFailAsOnSave) {
  const QString cases[] = {
      QStringLiteral("jpeg/made/not-a-jpeg.JPG"),
      QStringLiteral("jpeg/go/video-001.cmyk.jpg"),
      QStringLiteral("jpeg/go/video-001.progressive.truncated.jpg"),
  };
  for (const QString& name : cases) {
    const QString path = test::DataFile(name);
    std::string onSave, inPreview;
    try {
      (void)LoadPicture(path);
    } catch (const ImageFileError& e) {
      onSave = e.what();
    }
    try {
      PreviewSource source = LoadPreviewSource(path, {64, 64});
      LoadPreviewCorners(source, path);
    } catch (const ImageFileError& e) {
      inPreview = e.what();
    }
    // A file that Save reads the preview reads; one it refuses, the preview
    // refuses naming the file.
    EXPECT_EQ(onSave.empty(), inPreview.empty()) << name.toStdString() << ": " << onSave << " / " << inPreview;
    if (!onSave.empty()) {
      EXPECT_NE(inPreview.find(path.toStdString()), std::string::npos) << inPreview;
    }
  }
  // A picture that changed its size between the two readings is refused.
  const QString path = Jpeg(QStringLiteral("changing.jpg"), test::PhotoLike(800, 600));
  PreviewSource source = LoadPreviewSource(path, {100, 100});
  Jpeg(QStringLiteral("changing.jpg"), test::PhotoLike(640, 480));
  EXPECT_THROW(LoadPreviewCorners(source, path), ImageFormatError);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A phone photo is previewed as it is saved: upright. Each stored
// orientation, read reduced, looks like the upright picture shrunk to the
// same size (a picture left on its side would not even have its shape).
TEST(PreviewOrientation, ReducedJpegIsTurnedUpright) {
  for (int k = 1; k <= 8; ++k) {
    const QString path = test::DataFile(QStringLiteral("photos/orient-%1.jpg").arg(k));
    const PictureRowsForView view = OpenPictureRowsForView(path, QSize(16, 8));
    const WorkingBitmap upright = LoadPicture(path);
    EXPECT_EQ(view.FileSize, QSize(upright.Width(), upright.Height())) << k;
    ASSERT_FALSE(view.FullSize) << k << ": the test needs the reduced path";
    const WorkingBitmap picture = ReadWholePicture(*view.Rows);
    ASSERT_GT(picture.Width(), picture.Height()) << k;
    const WorkingBitmap expected = ShrunkCopy(upright, QSize(picture.Width(), picture.Height()));
    long difference = 0;
    for (int y = 0; y < expected.Height(); ++y)
      for (int x = 0; x < expected.Width(); ++x) {
        const PixelColor a = picture.GetPixel(x, y), b = expected.GetPixel(x, y);
        difference += std::abs(test::R(a) - test::R(b)) + std::abs(test::G(a) - test::G(b)) + std::abs(test::B(a) - test::B(b));
      }
    EXPECT_LT(difference / (3L * expected.Width() * expected.Height()), 24) << "orientation " << k;
  }
}

}  // namespace
}  // namespace velmora
