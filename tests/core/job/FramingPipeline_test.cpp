// The framing job as a row pipeline: every file it writes is, byte for byte,
// what framing the whole picture writes (read whole, framed pass by pass by
// the reference renderer, write whole), for the suites' files and generated pictures, every source and
// destination kind and several settings; progress follows the rows written;
// a run that fails leaves nothing behind.

#include "core/job/FramingJob.h"
#include "core/support/Errors.h"
#include "support/FileSizeLimit.h"
#include "support/ReferenceRenderer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// What a run gives: the file's bytes, TooSmall, or the error's words.
struct Outcome {
  std::string error;
  bool tooSmall = false;
  QByteArray bytes;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  if (!o.error.empty()) return os << "error: " << o.error;
  if (o.tooSmall) return os << "too small";
  return os << o.bytes.size() << " bytes";
}

// The whole-picture way: read it whole, frame it whole, write it whole.
Outcome FrameWhole(const QString& source, const QString& destination, const FrameSettings& settings,
                   const FramingOptions& options = {}) {
  Outcome o;
  try {
    const ShapeCheck holds = [&](const PictureShape& shape) {
      if (DestinationKind(destination, options.Save) == PictureKind::Bmp)
        CheckFitsInBmpFile(shape.width, shape.height, shape.bitsPerPixel, destination);
    };
    Photo photo = LoadPhoto(source, PhotoReading{options.TurnUpright, options.KeepMetadata}, holds);
    if (!FrameFits(photo.Picture.Width(), photo.Picture.Height(), settings)) {
      o.tooSmall = true;
      return o;
    }
    test::RenderFramePassByPass(photo.Picture, settings);
    SavePhoto(std::move(photo.Picture), destination, photo.Metadata, options.Save);
    o.bytes = test::FileBytes(destination);
  } catch (const ImageFileError& e) {
    o.error = e.what();
  }
  QFile::remove(destination);
  return o;
}

Outcome FrameRows(const QString& source, const QString& destination, const FrameSettings& settings,
                  const FramingOptions& options = {}) {
  Outcome o;
  try {
    const FramingResult r = RunFramingJobWith(source, destination, settings, {}, options);
    if (r.Status == FramingStatus::TooSmall) o.tooSmall = true;
    else o.bytes = test::FileBytes(destination);
  } catch (const ImageFileError& e) {
    o.error = e.what();
  }
  QFile::remove(destination);
  return o;
}

const FrameSettings kSettings[] = {
    {4, 50, 50, LitCorner::UpperLeft, true},
    {13, 93, 7, LitCorner::LowerRight, false},
    {1, 100, 100, LitCorner::UpperRight, true},
};

std::vector<QString> CorpusFiles() {
  std::vector<QString> out;
  for (const char* folder : {"bmpsuite", "pngsuite", "jpeg", "photos", "hostile", "bmp-regressions", "png-regressions"}) {
    QDirIterator it(test::DataFile(QString::fromLatin1(folder)), {"*.bmp", "*.png", "*.jpg"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      // The hostile pictures of gigabytes are for the resource-capped tests.
      if (path.contains(QStringLiteral("32768")) || path.contains(QStringLiteral("65500")) ||
          path.contains(QStringLiteral("65535")) || path.contains(QStringLiteral("pixel-limit")))
        continue;
      // Refused after seconds of scans by either way; the hostile-file tests have it.
      if (path.contains(QStringLiteral("scan-flood"))) continue;
      out.push_back(path);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

class FramingPipeline : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(FramingPipeline, EveryCorpusFileGivesTheWholePictureBytesForEveryDestination) {
  const std::vector<QString> files = CorpusFiles();
  ASSERT_GT(files.size(), 300u);
  int framed = 0;
  std::size_t turn = 0;
  for (const QString& source : files) {
    for (const char* ext : {"jpg", "png", "bmp"}) {
      const FrameSettings& s = kSettings[turn++ % std::size(kSettings)];
      const QString out = Path(QStringLiteral("out.") + QLatin1String(ext));
      const Outcome whole = FrameWhole(source, out, s);
      FramingOptions options;
      options.BandRows = 1 + static_cast<int>(turn % 9);  // the suites' small pictures in many bands
      const Outcome rows = FrameRows(source, out, s, options);
      if (whole.error.find("larger than this program accepts") != std::string::npos) {
        // Held whole, a picture beyond the pixel limit is refused first; as
        // rows it is refused for what it really cannot be.
        EXPECT_FALSE(rows.error.empty()) << source.toStdString();
        continue;
      }
      EXPECT_EQ(rows, whole) << source.toStdString() << " -> " << ext << " T=" << RingCount(s);
      framed += !whole.bytes.isEmpty();
    }
  }
  EXPECT_GT(framed, 600);
}

// Pictures in every layout a reader gives, in both BMP row orders, cut into
// bands of many heights, with the frame's rings split across bands. (Gray
// JPEG files, decoded through the dithering quantizer, are in the corpus.)
TEST_F(FramingPipeline, GeneratedPicturesOfManyBandsGiveTheWholePictureBytes) {
  struct Source { const char* name; WorkingBitmap picture; };
  WorkingBitmap topDown = test::PhotoLike(170, 150);
  topDown.SetTopDown(true);
  WorkingBitmap premultiplied = test::RandomPicture(130, 200, 32, 7);
  premultiplied.SetPremultipliedAlpha(true);
  Source sources[] = {
      {"photo.jpg", test::PhotoLike(160, 120)},
      {"photo.png", test::PhotoLike(120, 170)},
      {"indexed.png", test::RandomPicture(150, 90, 8, 3)},
      {"bottomup.bmp", test::PhotoLike(80, 150)},
      {"topdown.bmp", std::move(topDown)},
      {"alpha.png", std::move(premultiplied)},
      {"four.bmp", test::RandomPicture(210, 110, 4, 5)},
  };
  for (Source& s : sources) {
    const QString path = Path(QString::fromLatin1(s.name));
    SavePicture(WorkingBitmap(s.picture), path);
  }
  for (Source& s : sources)
    for (const char* ext : {"jpg", "png", "bmp"})
      for (const FrameSettings& settings : kSettings) {
        const QString source = Path(QString::fromLatin1(s.name));
        const QString out = Path(QStringLiteral("framed.") + QLatin1String(ext));
        const Outcome whole = FrameWhole(source, out, settings);
        ASSERT_TRUE(whole.error.empty()) << whole.error;
        struct Run { int bandRows; bool oneThread; };
        for (const Run run : {Run{0, false}, Run{1, false}, Run{16, false}, Run{37, false}, Run{0, true}, Run{7, true}}) {
          FramingOptions options;
          options.BandRows = run.bandRows;
          options.OneThread = run.oneThread;
          EXPECT_EQ(FrameRows(source, out, settings, options), whole) << s.name << " -> " << ext << " T="
              << RingCount(settings) << " band " << run.bandRows << (run.oneThread ? " one thread" : "");
        }
      }
}

TEST_F(FramingPipeline, ProgressFollowsTheRowsWrittenAndHundredMeansTheFileIsThere) {
  const QString source = Path(QStringLiteral("big.bmp"));
  SavePicture(test::PhotoLike(1500, 1400), source);
  const QString out = Path(QStringLiteral("big.png"));
  for (const bool oneThread : {false, true}) {
    std::vector<int> seen;
    std::vector<bool> present;
    FramingOptions options;
    options.OneThread = oneThread;
    RunFramingJobWith(source, out, kSettings[0], [&](std::int32_t percent) {
      seen.push_back(percent);
      present.push_back(QFile::exists(out));
    }, options);
    EXPECT_EQ(seen, (std::vector<int>{0, 25, 50, 75, 100})) << oneThread;
    EXPECT_EQ(present, (std::vector<bool>{false, false, false, false, true})) << oneThread;
    QFile::remove(out);
  }
}

TEST_F(FramingPipeline, HeartbeatComesWhileTheRunWorks) {
  const QString source = Path(QStringLiteral("big.bmp"));
  SavePicture(test::PhotoLike(1500, 1400), source);  // 6 MB of rows: several bands
  int beats = 0;
  FramingOptions options;
  options.Heartbeat = [&] { ++beats; };
  // A slow step after a quarter of the rows: the heartbeat is due after it.
  RunFramingJobWith(source, Path(QStringLiteral("out.bmp")), kSettings[0], [](std::int32_t percent) {
    if (percent == 25) std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }, options);
  EXPECT_GE(beats, 1);
}

TEST_F(FramingPipeline, FailingWriteEndsTheRunAtOnceAndLeavesNothing) {
  const QString source = Path(QStringLiteral("big.bmp"));
  // 43 MB of rows: a PNG file's first deflated bytes reach the disk with
  // at most ten chunks of a MiB taken in (nine in flight on the most cores,
  // one filling), under a quarter of the rows.
  SavePicture(test::PhotoLike(4000, 3600), source);
  for (const bool oneThread : {false, true}) {
    for (const char* name : {"out.bmp", "out.png", "out.jpg"}) {
      const QString out = Path(QString::fromLatin1(name));
      std::vector<int> seen;
      FramingOptions options;
      options.OneThread = oneThread;
      {
        test::FileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Ok());
        EXPECT_THROW(RunFramingJobWith(source, out, kSettings[0], [&](std::int32_t p) { seen.push_back(p); }, options),
                     ImageIoError)
            << name;
      }
      // Well before the first quarter of the rows: not after encoding them all.
      EXPECT_EQ(seen, std::vector<int>{0}) << name << oneThread;
      EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bmp")})
          << name << oneThread;
    }
  }
}

TEST_F(FramingPipeline, FileDamagedHalfwayLeavesTheOldDestinationAndNoTemporaryFile) {
  // A PNG whose image data break in the middle: the run fails after rows
  // have been written, and drops them.
  const QString good = Path(QStringLiteral("good.png"));
  SavePicture(test::RandomPicture(1200, 1200, 24, 9), good);
  QByteArray bytes = test::FileBytes(good);
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  const QString damaged = Path(QStringLiteral("damaged.png"));
  ASSERT_TRUE(test::WriteFileBytes(damaged, bytes));
  const QString out = Path(QStringLiteral("out.bmp"));
  ASSERT_TRUE(test::WriteFileBytes(out, "old"));
  EXPECT_THROW(RunFramingJob(damaged, out, kSettings[0], {}), ImageFormatError);
  EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
  QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
  left.sort();
  EXPECT_EQ(left, (QStringList{"damaged.png", "good.png", "out.bmp"}));
}

// The size is known from the header, but a picture too small for the frame
// is read to its end first: a damaged small file fails as damaged.
TEST_F(FramingPipeline, TooSmallPictureIsReadToItsEndBeforeItIsTooSmall) {
  const QString good = Path(QStringLiteral("small.png"));
  SavePicture(test::RandomPicture(12, 12, 24, 4), good);
  QByteArray bytes = test::FileBytes(good);
  const qsizetype idat = bytes.indexOf("IDAT");
  ASSERT_GT(idat, 0);
  bytes[idat + 8] = static_cast<char>(bytes[idat + 8] ^ 0x10);  // inside the image data: its CRC breaks
  const QString damaged = Path(QStringLiteral("damaged.png"));
  ASSERT_TRUE(test::WriteFileBytes(damaged, bytes));
  const FrameSettings thick{8, 50, 50, LitCorner::UpperLeft, false};
  for (const bool oneThread : {false, true}) {
    FramingOptions options;
    options.OneThread = oneThread;
    EXPECT_EQ(RunFramingJobWith(good, Path(QStringLiteral("out.png")), thick, {}, options).Status,
              FramingStatus::TooSmall);
    EXPECT_THROW(RunFramingJobWith(damaged, Path(QStringLiteral("out.png")), thick, {}, options), ImageFormatError);
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("out.png"))));
  }
}

TEST_F(FramingPipeline, SourceMayBeTheDestinationForEveryKind) {
  for (const char* name : {"self.bmp", "self.png", "self.jpg"}) {
    const QString path = Path(QString::fromLatin1(name));
    SavePicture(test::PhotoLike(300, 700), path);
    const QString copy = Path(QStringLiteral("copy-") + QString::fromLatin1(name));
    QFile::copy(path, copy);
    const Outcome whole = FrameWhole(copy, Path(QStringLiteral("whole-") + QString::fromLatin1(name)), kSettings[1]);
    FramingOptions options;
    options.BandRows = 16;  // the source is still being read while the first rows are written
    ASSERT_EQ(RunFramingJobWith(path, path, kSettings[1], {}, options).Status, FramingStatus::Framed);
    EXPECT_EQ(test::FileBytes(path), whole.bytes) << name;
  }
}

TEST_F(FramingPipeline, CallbackFailureEndsBothThreads) {
  const QString source = Path(QStringLiteral("big.bmp"));
  SavePicture(test::PhotoLike(1500, 3000), source);
  const QString out = Path(QStringLiteral("out.jpg"));
  EXPECT_THROW(RunFramingJob(source, out, kSettings[0], [](std::int32_t p) {
    if (p == 25) throw std::runtime_error("stop");
  }), std::runtime_error);
  EXPECT_FALSE(QFile::exists(out));
}

// A stop asked for at any point before the file is complete ends the run
// with RunStopped, leaves the old destination and no temporary file, for
// every destination kind: asked from the progress callback, from the
// heartbeat, from another thread while the run works, and before it starts.
TEST_F(FramingPipeline, StopEndsTheRunAndLeavesTheOldDestination) {
  const QString source = Path(QStringLiteral("big.bmp"));
  SavePicture(test::PhotoLike(1200, 1600), source);
  enum class When { Before, AtZero, AtHalf, FromHeartbeat, FromAnotherThread };
  for (const bool oneThread : {false, true})
  for (const When when : {When::Before, When::AtZero, When::AtHalf, When::FromHeartbeat, When::FromAnotherThread}) {
    for (const char* name : {"out.bmp", "out.png", "out.jpg"}) {
      const QString out = Path(QString::fromLatin1(name));
      ASSERT_TRUE(test::WriteFileBytes(out, "old"));
      std::stop_source stop;
      FramingOptions options;
      options.Stop = stop.get_token();
      options.BandRows = 16;
      options.OneThread = oneThread;
      std::vector<int> seen;
      if (when == When::Before) stop.request_stop();
      if (when == When::FromHeartbeat) options.Heartbeat = [&] { stop.request_stop(); };
      std::jthread other;
      const ProgressCallback progress = [&](std::int32_t p) {
        seen.push_back(p);
        if (when == When::AtZero && p == 0) stop.request_stop();
        if (when == When::AtHalf && p == 50) stop.request_stop();
        if (when == When::FromAnotherThread && p == 0) {
          other = std::jthread([&] { stop.request_stop(); });
          other.join();
        }
        if (when == When::FromHeartbeat && p == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(60));  // a beat is due after this
      };
      EXPECT_THROW(RunFramingJobWith(source, out, kSettings[0], progress, options), RunStopped)
          << name << " " << static_cast<int>(when) << (oneThread ? " one thread" : "");
      EXPECT_TRUE(std::find(seen.begin(), seen.end(), 100) == seen.end()) << name;
      EXPECT_EQ(test::FileBytes(out), QByteArray("old")) << name;
      QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
      left.sort();
      EXPECT_EQ(left, (QStringList{"big.bmp", QString::fromLatin1(name)})) << name;
      QFile::remove(out);
    }
  }
}

}  // namespace
}  // namespace velmora
