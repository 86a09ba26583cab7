// The framing job from file to file: kinds by extension, the size check,
// progress, atomic writes and the nine source/destination pairs.

#include "core/job/FramingJob.h"
#include "core/imagefiles/JpegPicture.h"
#include "core/imagefiles/PngPicture.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace velmora {
namespace {

// A photo-like picture: smooth gradients with a little texture.
WorkingBitmap Photo(int w, int h) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  // Red and green run from 0 to 255 across the width and height, and max(1, ...) avoids dividing
  // by zero for a side of one pixel. Blue rises by 7 per step and wraps: x + y = 36 gives 252, and
  // 37 gives 3.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixel(x, y, MakeColor((x * 255) / std::max(1, w - 1), (y * 255) / std::max(1, h - 1), ((x + y) * 7) & 255));
  return b;
}

class FramingJobTest : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }

  // The extension of `name` picks the writer, so a test chooses the format just by naming the
  // file. For a name of another kind `picture` is ignored and a short text is written.
  QString WritePicture(const QString& name, WorkingBitmap picture) {
    const QString path = Path(name);
    switch (PictureKindOf(path)) {
      case PictureKind::Bmp: picture.SaveToFile(path); break;
      case PictureKind::Png: { PngPicture png; png.Assign(picture); png.SaveToFile(path); break; }
      // Quality 100 keeps the loss small before the job reads the file.
      case PictureKind::Jpg: { JpegPicture jpeg; jpeg.Assign(picture); jpeg.SetQuality(100); jpeg.SaveToFile(path); break; }
      default: {  // not a picture of the three kinds these tests write
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write("not a picture") < 0) ADD_FAILURE() << "cannot write " << path.toStdString();
        break;
      }
    }
    return path;
  }

  // The counterpart of WritePicture: it picks the reader by extension and returns a plain bitmap,
  // so that results of different formats can be compared pixel by pixel.
  static WorkingBitmap Load(const QString& path) {
    WorkingBitmap b;
    switch (PictureKindOf(path)) {
      case PictureKind::Bmp: b.LoadFromFile(path); break;
      case PictureKind::Png: { PngPicture png; png.LoadFromFile(path); b.Assign(png); break; }
      case PictureKind::Jpg: { JpegPicture jpeg; jpeg.LoadFromFile(path); b.Assign(jpeg); break; }
      default: b = LoadPicture(path); break;
    }
    return b;
  }
};

TEST_F(FramingJobTest, KindsByExtensionInAnyCase) {
  struct Case { const char* path; PictureKind kind; };
  const Case cases[] = {
      {"a.jpg", PictureKind::Jpg}, {"a.Jpg", PictureKind::Jpg}, {"/x/a.JPG", PictureKind::Jpg},
      {"a.png", PictureKind::Png}, {"a.Png", PictureKind::Png}, {"a.bmp", PictureKind::Bmp},
      {"a.jpeg", PictureKind::Other}, {"a", PictureKind::Other}, {"pics.jpg/a", PictureKind::Other},
      {"a.", PictureKind::Other},
  };
  // Only the extension of the last path part counts: a dot in a folder name, as in "pics.jpg/a",
  // gives no kind. "jpeg" is not taken for "jpg", and other tests here rely on that.
  for (const auto& k : cases) EXPECT_EQ(PictureKindOf(QString::fromUtf8(k.path)), k.kind) << k.path;
}

TEST_F(FramingJobTest, SizeCheckAgainstTwiceTheRingCount) {
  struct Case { int w, h; bool blackBorder; FramingStatus status; };
  // With 8 rings a side needs 16 pixels, and the black border counts as one more ring, so then it
  // needs 2 × 9 = 18. Both limits are inclusive: 18 and 16 are framed, 17 and 15 are not, and one
  // short side is enough to refuse.
  const Case cases[] = {
      {17, 40, true, FramingStatus::TooSmall},
      {40, 17, true, FramingStatus::TooSmall},
      {18, 18, true, FramingStatus::Framed},
      {16, 16, false, FramingStatus::Framed},
      {15, 16, false, FramingStatus::TooSmall},
  };
  for (const auto& k : cases) {
    const QString src = WritePicture(QStringLiteral("src.bmp"), test::Uniform24(k.w, k.h, test::Gray(100)));
    const QString dst = Path(QStringLiteral("dst.bmp"));
    // The cases share one destination name, so a file left by a framed case would spoil the check
    // that a refused one writes nothing.
    QFile::remove(dst);
    std::vector<int> calls;
    const FrameSettings s{8, 50, 50, LitCorner::UpperLeft, k.blackBorder};
    const FramingResult r = RunFramingJob(src, dst, s, [&](int p) { calls.push_back(p); });
    EXPECT_EQ(r.Status, k.status) << k.w << 'x' << k.h;
    if (k.status == FramingStatus::TooSmall) {
      // A picture that is too small is turned away before the first progress call, and no elapsed
      // time is reported.
      EXPECT_TRUE(calls.empty());
      EXPECT_FALSE(QFileInfo::exists(dst));
      EXPECT_TRUE(r.ElapsedText.isEmpty());
    } else {
      // A framed picture reports exactly these five steps, in this order and without repeats.
      EXPECT_EQ(calls, (std::vector<int>{0, 25, 50, 75, 100}));
      EXPECT_FALSE(r.ElapsedText.isEmpty());
      const WorkingBitmap out = Load(dst);
      // Nine rings from each side meet in the middle, 9 + 9 = 18, so no pixel may keep the grey of
      // the source.
      if (k.w == 18) {  // every pixel of an 18 × 18 picture lies in the band
        for (int y = 0; y < 18; ++y)
          for (int x = 0; x < 18; ++x) EXPECT_NE(out.GetPixel(x, y), test::Gray(100)) << x << ',' << y;
      }
    }
  }
}

TEST_F(FramingJobTest, TooSmallLeavesAnExistingDestinationAlone) {
  const QString src = WritePicture(QStringLiteral("small.png"), test::Uniform24(10, 10, test::Gray(50)));
  const QString dst = WritePicture(QStringLiteral("keep.bmp"), test::Uniform24(3, 3, test::Gray(7)));
  QFile original(dst);
  ASSERT_TRUE(original.open(QIODevice::ReadOnly));
  // The old contents are read before the job runs, so the comparison covers the whole file byte
  // for byte and not just that it still exists.
  const QByteArray before = original.readAll();
  original.close();
  // The empty last argument means that no progress callback is given, which the job accepts.
  EXPECT_EQ(RunFramingJob(src, dst, FrameSettings{}, {}).Status, FramingStatus::TooSmall);
  QFile f(dst);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), before);
}

TEST_F(FramingJobTest, UnknownSourceKindIsTooSmall) {
  // The extension is of no known kind, so WritePicture puts plain text in the file. The job must
  // answer with a status here and not with an exception.
  const QString src = WritePicture(QStringLiteral("photo.jpeg"), WorkingBitmap());
  const QString dst = Path(QStringLiteral("out.png"));
  int calls = 0;
  EXPECT_EQ(RunFramingJob(src, dst, FrameSettings{}, [&](int) { ++calls; }).Status, FramingStatus::TooSmall);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST_F(FramingJobTest, RejectedSourceFailsBeforeProgressWithoutDestination) {
  const QString src = Path(QStringLiteral("fake.jpg"));
  {
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a JPEG file at all");
  }
  // The source is named .jpg but holds text, so unlike an unknown kind it must throw. Each
  // destination kind is tried, and for none of them may a progress call come or a file appear.
  for (const char* name : {"out.jpg", "out.png", "out.bmp"}) {
    const QString dst = Path(QString::fromUtf8(name));
    int calls = 0;
    EXPECT_THROW(RunFramingJob(src, dst, FrameSettings{}, [&](int) { ++calls; }), ImageFileError);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(QFileInfo::exists(dst)) << name;
  }
}

TEST_F(FramingJobTest, FailureInTheCallbackPassesThroughAndWritesNothing) {
  const QString src = WritePicture(QStringLiteral("src.png"), Photo(40, 30));
  const QString dst = Path(QStringLiteral("dst.png"));
  // A local type that shares no base with the job's own errors, so the test can pass only if the
  // job lets a foreign exception through unchanged.
  struct Stop {};
  // Throws at the third of the five progress steps, when the job is under way but the destination
  // must not exist yet.
  EXPECT_THROW(RunFramingJob(src, dst, FrameSettings{}, [](int p) { if (p == 50) throw Stop{}; }), Stop);
  EXPECT_FALSE(QFileInfo::exists(dst));
}

TEST_F(FramingJobTest, SourceMayBeTheDestination) {
  const WorkingBitmap original = Photo(30, 30);
  const QString path = WritePicture(QStringLiteral("same.bmp"), original);
  ASSERT_EQ(RunFramingJob(path, path, FrameSettings{}, {}).Status, FramingStatus::Framed);
  // The expected pixels come from rendering the same picture in memory. BMP loses nothing, so the
  // file must match them exactly, which also shows that the source was read in full before it was
  // overwritten.
  WorkingBitmap expected = original;
  RenderFrame(expected, FrameSettings{}, {});
  const WorkingBitmap out = Load(path);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_EQ(out.GetPixel(x, y), expected.GetPixel(x, y)) << x << ',' << y;
}

// All JPEG quantization entries; a JPG destination is always written at
// quality 100, whose tables hold only ones.
std::vector<int> QuantizationEntries(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray d = f.readAll();
  std::vector<int> entries;
  // Walks the JPEG segments, starting after the two-byte start marker. A segment is FF, a marker
  // byte and a big-endian length that counts itself but not the marker, so the next one begins 2 +
  // length bytes on.
  for (qsizetype k = 2; k + 4 <= d.size();) {
    if (static_cast<unsigned char>(d[k]) != 0xFF) break;
    const int marker = static_cast<unsigned char>(d[k + 1]);
    const int length = (static_cast<unsigned char>(d[k + 2]) << 8) | static_cast<unsigned char>(d[k + 3]);
    // A table takes 65 bytes: one for precision and number, then 64 entries of one byte. One
    // segment may hold several: length 132 is 2 + 2 × 65, so tables start at k + 4 and k + 69, and
    // the loop ends at k + 134.
    if (marker == 0xDB)
      for (qsizetype j = k + 4; j < k + 2 + length; j += 65)
        for (qsizetype e = 1; e <= 64; ++e) entries.push_back(static_cast<unsigned char>(d[j + e]));
    // The scan follows this marker. Its compressed data are not divided into segments with
    // lengths, so the walk cannot go on.
    if (marker == 0xDA) break;
    k += 2 + length;
  }
  return entries;
}

TEST_F(FramingJobTest, NinePairsWithTheRightWritersAndPixels) {
  const WorkingBitmap original = Photo(64, 48);
  const FrameSettings s{5, 60, 40, LitCorner::LowerRight, true};
  // Rendered once from the untouched original and compared with each pair that loses nothing.
  WorkingBitmap expected = original;
  RenderFrame(expected, s, {});
  // The mixed case in these names checks that reader and writer are chosen whatever the case of
  // the extension.
  const char* sources[] = {"in.bmp", "in.Png", "in.jpg"};
  const char* destinations[] = {"out.BMP", "out.png", "out.Jpg"};
  for (const char* srcName : sources) {
    const QString src = WritePicture(QString::fromUtf8(srcName), original);
    for (const char* dstName : destinations) {
      // The source's extension goes into the name, as in "Png-out.BMP", so the nine results do not
      // overwrite each other.
      const QString dst = Path(QStringLiteral("%1-%2").arg(QFileInfo(src).suffix(), QString::fromUtf8(dstName)));
      ASSERT_EQ(RunFramingJob(src, dst, s, {}).Status, FramingStatus::Framed) << srcName << " → " << dstName;
      QFile f(dst);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      // Eight bytes are the full PNG signature, the longest of the three that are checked.
      const QByteArray head = f.read(8);
      switch (PictureKindOf(dst)) {
        case PictureKind::Bmp: EXPECT_TRUE(head.startsWith("BM")); break;
        case PictureKind::Png: EXPECT_TRUE(head.startsWith("\x89PNG\r\n\x1a\n")); break;
        default: {
          EXPECT_TRUE(head.startsWith("\xFF\xD8"));
          const auto q = QuantizationEntries(dst);
          // all_of is true for an empty list, so a file in which no table was found would
          // otherwise pass as quality 100.
          ASSERT_FALSE(q.empty());
          EXPECT_TRUE(std::all_of(q.begin(), q.end(), [](int e) { return e == 1; })) << "quality 100 from " << srcName;
        }
      }
      // Lossless pairs keep the rendered pixels exactly.
      if (PictureKindOf(src) != PictureKind::Jpg && PictureKindOf(dst) != PictureKind::Jpg) {
        const WorkingBitmap out = Load(dst);
        for (int y = 0; y < 48; ++y)
          for (int x = 0; x < 64; ++x) ASSERT_EQ(out.GetPixel(x, y), expected.GetPixel(x, y)) << srcName << " → " << dstName;
      }
    }
  }
}

// SaveOptions: the kind may come from the caller instead of the name, and a
// JPEG's quality from the caller instead of 100; without options the file is
// the one the window writes.
TEST_F(FramingJobTest, SaveOptionsChooseKindAndQuality) {
  const QString src = WritePicture(QStringLiteral("in.bmp"), Photo(64, 48));
  const FrameSettings s{5, 60, 40, LitCorner::UpperLeft, true};

  // The plain call and the call with default options must give the same file byte for byte, so
  // neither may put anything in it that changes from run to run.
  ASSERT_EQ(RunFramingJob(src, Path(QStringLiteral("window.jpg")), s, {}).Status, FramingStatus::Framed);
  ASSERT_EQ(RunFramingJobWith(src, Path(QStringLiteral("defaults.jpg")), s, {}, FramingOptions{}).Status, FramingStatus::Framed);
  QFile window(Path(QStringLiteral("window.jpg")));
  QFile defaults(Path(QStringLiteral("defaults.jpg")));
  ASSERT_TRUE(window.open(QIODevice::ReadOnly) && defaults.open(QIODevice::ReadOnly));
  EXPECT_EQ(window.readAll(), defaults.readAll());

  SaveOptions asJpeg;
  asJpeg.Kind = PictureKind::Jpg;
  asJpeg.JpegQuality = 50;
  // By its name this file has no known kind, so it can be written only because the options supply
  // one.
  const QString named = Path(QStringLiteral("out.jpeg"));
  ASSERT_EQ(RunFramingJobWith(src, named, s, {}, FramingOptions{.Save = asJpeg}).Status, FramingStatus::Framed);
  QFile f(named);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.read(3).startsWith("\xFF\xD8\xFF"));
  const auto q = QuantizationEntries(named);
  ASSERT_FALSE(q.empty());
  // At quality 100 the entries are all 1, so a single larger one shows that the caller's quality
  // reached the encoder.
  EXPECT_TRUE(std::any_of(q.begin(), q.end(), [](int e) { return e > 1; })) << "quality 50";

  SaveOptions asPng;
  asPng.Kind = PictureKind::Png;
  // An extension that says nothing about pictures: the PNG signature below can come only from the
  // kind in the options.
  const QString png = Path(QStringLiteral("out.data"));
  ASSERT_EQ(RunFramingJobWith(src, png, s, {}, FramingOptions{.Save = asPng}).Status, FramingStatus::Framed);
  QFile p(png);
  ASSERT_TRUE(p.open(QIODevice::ReadOnly));
  EXPECT_TRUE(p.read(8).startsWith("\x89PNG"));

  // Without a kind, a name of no known kind still fails before writing.
  EXPECT_THROW(RunFramingJobWith(src, Path(QStringLiteral("out.gif")), s, {}, FramingOptions{}), ImageFormatError);
  EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("out.gif"))));
}

}  // namespace
}  // namespace velmora
