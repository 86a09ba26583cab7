// A run asked to end ends everywhere at once: the caller's stop, a heartbeat
// or callback that throws and a failure of either thread all reach the
// source's reader and the destination's writer through the run's own stop,
// on both ways a run goes (two threads, one thread). A picture decoded or
// encoded whole (a photo to be turned, a file of several scans, HEIF, WebP)
// looks at the stop while it works, and ends at the first look after the
// stop was asked for, with nothing written. Every check counts what the
// reader did (rows asked for, looks at the stop); none measures time.

#include "core/imagefiles/HeldPhotoFiles.h"
#include "core/job/FramingJob.h"
#include "core/support/ByteSource.h"
#include "core/support/Errors.h"
#include "core/support/MemoryBudget.h"
#include "support/FileSizeLimit.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

constexpr int kBandRows = 16;

const FrameSettings kSettings{};

class RunStop : public ::testing::Test {
protected:
  QTemporaryDir dir;
  QString Path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

  // A file whose destination holds "old" before the run.
  QString OldDestination(const char* name) const {
    const QString out = Path(name);
    EXPECT_TRUE(test::WriteFileBytes(out, "old"));
    return out;
  }
  // The folder holds the files named and nothing else: no temporary file.
  void ExpectOnly(QStringList names) const {
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    names.sort();
    EXPECT_EQ(left, names);
  }
};

// What the counting source is told to do, and what it saw.
struct Script {
  // Before the rows of this call (1: the first), the source asks for the
  // caller's stop through `callerStop`.
  int stopAtCall = 0;
  std::stop_source* callerStop = nullptr;
  // This call holds, as a long decode that only the run's stop can end:
  // it waits for the stop the reader was given (a guard of half a minute
  // only keeps a failing run from hanging), then ends with RunStopped.
  int holdAtCall = 0;

  int calls = 0;
  std::int64_t rows = 0;            // rows asked for
  std::int64_t rowsAfterStop = 0;   // rows asked for once the reader's stop was asked for
  bool readerSawStop = false;       // the reader's stop followed the caller's at once
  std::atomic<bool> holding{false};
  bool released = false;  // the hold was ended by the reader's stop
};

// A source that counts the rows it is asked for, around the file's own.
class CountingSource final : public RowSource {
public:
  CountingSource(std::unique_ptr<RowSource> inner, std::stop_token stop, Script& script)
      : inner_(std::move(inner)), stop_(std::move(stop)), script_(script) {
    format_ = inner_->Format();
  }

  void ReadRows(WorkingBitmap& band, int count) override {
    Script& s = script_;
    ++s.calls;
    if (stop_.stop_requested()) s.rowsAfterStop += count;
    s.rows += count;
    if (s.calls == s.stopAtCall) {
      s.callerStop->request_stop();
      s.readerSawStop = stop_.stop_requested();
    }
    if (s.calls == s.holdAtCall) {
      std::mutex m;
      std::condition_variable_any wake;
      std::unique_lock lock(m);
      s.holding = true;
      s.holding.notify_all();
      wake.wait_for(lock, stop_, std::chrono::seconds(30), [] { return false; });
      s.holding = false;
      s.released = stop_.stop_requested();
      ThrowIfStopped(stop_);
    }
    inner_->ReadRows(band, count);
  }
  void Finish() override { inner_->Finish(); }
  ReadGaps Gaps() const override { return inner_->Gaps(); }

private:
  std::unique_ptr<RowSource> inner_;
  std::stop_token stop_;
  Script& script_;
};

FramingOptions Counted(Script& script) {
  FramingOptions options;
  options.BandRows = kBandRows;
  options.OpenRows = [&script](const QString& path, const PhotoReading& reading, const ShapeCheck& check) {
    PhotoRows rows = OpenPhotoRows(path, reading, check);
    rows.Rows = std::make_unique<CountingSource>(std::move(rows.Rows), reading.Stop, script);
    return rows;
  };
  return options;
}

// The caller's stop is the reader's at once: the source asked for it in the
// middle of the picture, and no band was read after it; also while a
// picture too narrow for the frame is read to its end.
TEST_F(RunStop, TheCallersStopReachesTheReader) {
  const QString source = Path("in.bmp");
  for (const int width : {200, 10})
  for (const bool oneThread : {false, true}) {
    SavePicture(test::PhotoLike(width, 40 * kBandRows), source);
    SCOPED_TRACE(width);
    SCOPED_TRACE(oneThread ? "one thread" : "two threads");
    const QString out = OldDestination("out.png");
    std::stop_source stop;
    Script script;
    script.stopAtCall = 5;
    script.callerStop = &stop;
    FramingOptions options = Counted(script);
    options.Stop = stop.get_token();
    options.OneThread = oneThread;
    EXPECT_THROW(RunFramingJobWith(source, out, kSettings, {}, options), RunStopped);
    EXPECT_TRUE(script.readerSawStop);
    EXPECT_EQ(script.calls, 5);
    EXPECT_LE(script.rowsAfterStop, kBandRows);
    EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
    ExpectOnly({"in.bmp", "out.png"});
  }
}

// A reader held in a long decode is ended by whatever ends the run: a
// heartbeat that throws, the caller's stop asked from the heartbeat or from
// another thread, and the writing thread's failure (a full disk), whose
// error, not the reader's stop, is what the run reports.
TEST_F(RunStop, WhateverEndsTheRunEndsAHeldDecode) {
  const QString source = Path("in.bmp");
  SavePicture(test::PhotoLike(1200, 1200), source);
  struct Ended {};
  enum class Cause { HeartbeatThrows, StopFromHeartbeat, StopFromAnotherThread, WriterFails };
  struct Case {
    Cause cause;
    bool oneThread;
  };
  // One thread: the held decode holds the calling thread, so only another
  // thread can ask for the stop.
  for (const Case c : {Case{Cause::HeartbeatThrows, false}, Case{Cause::StopFromHeartbeat, false},
                       Case{Cause::StopFromAnotherThread, false}, Case{Cause::StopFromAnotherThread, true},
                       Case{Cause::WriterFails, false}}) {
    SCOPED_TRACE(static_cast<int>(c.cause));
    SCOPED_TRACE(c.oneThread ? "one thread" : "two threads");
    const QString out = OldDestination("out.bmp");
    std::stop_source stop;
    Script script;
    script.holdAtCall = 2;
    FramingOptions options = Counted(script);
    options.BandRows = 0;  // bands of a megabyte: the first one fills the writer's buffer
    options.Stop = stop.get_token();
    options.OneThread = c.oneThread;
    if (c.cause == Cause::HeartbeatThrows)
      options.Heartbeat = [&] {
        if (script.holding) throw Ended{};
      };
    if (c.cause == Cause::StopFromHeartbeat)
      options.Heartbeat = [&] {
        if (script.holding) stop.request_stop();
      };
    std::jthread other;
    if (c.cause == Cause::StopFromAnotherThread)
      other = std::jthread([&] {
        script.holding.wait(false);
        stop.request_stop();
      });
    std::optional<test::FileSizeLimit> limit;
    const auto run = [&] { RunFramingJobWith(source, out, kSettings, {}, options); };
    switch (c.cause) {
      case Cause::HeartbeatThrows: EXPECT_THROW(run(), Ended); break;
      case Cause::StopFromHeartbeat:
      case Cause::StopFromAnotherThread: EXPECT_THROW(run(), RunStopped); break;
      case Cause::WriterFails:
        limit.emplace(64 * 1024);
        ASSERT_TRUE(limit->Ok());
        EXPECT_THROW(run(), ImageIoError);
        limit.reset();
        break;
    }
    if (c.cause == Cause::WriterFails && script.calls == 1) {
      // The writer failed before the reader came to its second band, which
      // the run's stop then kept it from starting.
    } else {
      EXPECT_TRUE(script.released);
      EXPECT_EQ(script.calls, 2);
    }
    EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
    ExpectOnly({"in.bmp", "out.bmp"});
  }
}

// --- held decodes and encodes --------------------------------------------------

// Pictures that are decoded whole before their first row, made in the
// folder from small pictures or taken from the test data.
QString TurnedPhoto(const QString& folder, const char* extension) {
  // orient-6.jpg's EXIF block says: turn a quarter clockwise.
  const PhotoMetadata exif = LoadPhoto(test::DataFile(QStringLiteral("photos/orient-6.jpg")), PhotoReading{false, true}).Metadata;
  const QString path = folder + QStringLiteral("/turned.") + QString::fromLatin1(extension);
  SavePhoto(test::PhotoLike(1000, 600), path, exif);  // more than a band of a megabyte
  return path;
}

QString WebpOf(const QString& folder, int quality) {
  const QString path = folder + QStringLiteral("/held-%1.webp").arg(quality);
  SaveOptions save;
  save.WebpQuality = quality;
  SavePicture(test::PhotoLike(1400, 1000), path, save);  // more than a piece of the file's data
  return path;
}

// Runs a job whose reader and writer count their looks at the stop and ask
// for the caller's stop at look `stopAt` (0: never); gives the looks made.
struct Looks {
  int reading = 0;
  int writing = 0;
};

Looks RunLooking(const QString& source, const QString& out, bool oneThread, int stopReadingAt, int stopWritingAt,
                 bool* stopped, int webpQuality = 0) {
  std::stop_source stop;
  // libheif may report from threads of its own.
  std::atomic<int> reading{0}, writing{0};
  FramingOptions options;
  options.OneThread = oneThread;
  options.Stop = stop.get_token();
  options.Save.WebpQuality = webpQuality;
  options.Save.AtStopCheck = [&] {
    if (++writing == stopWritingAt) stop.request_stop();
  };
  options.OpenRows = [&](const QString& path, const PhotoReading& r, const ShapeCheck& check) {
    PhotoReading counted = r;
    counted.AtStopCheck = [&] {
      if (++reading == stopReadingAt) stop.request_stop();
    };
    return OpenPhotoRows(path, counted, check);
  };
  *stopped = false;
  try {
    RunFramingJobWith(source, out, kSettings, {}, options);
  } catch (const RunStopped&) {
    *stopped = true;
  }
  return {reading.load(), writing.load()};
}

// Each held decode looks at the stop more than before and after its work,
// and a stop asked for at any of its looks ends the run right there: no look
// after it, nothing written.
TEST_F(RunStop, AHeldDecodeEndsAtItsNextLookAtTheStop) {
  struct Case {
    const char* name;
    QString path;
    int leastLooks;  // before, inside and after the work; 2 where the picture is one piece of it
  };
  const std::vector<Case> cases{
      {"turned JPEG", TurnedPhoto(dir.path(), "jpg"), 3},
      {"turned PNG", TurnedPhoto(dir.path(), "png"), 3},
      {"small turned TIFF", test::DataFile(QStringLiteral("formats/orient-6.tif")), 2},
      {"JPEG of several scans", test::DataFile(QStringLiteral("jpeg/go/video-001.progressive.jpg")), 3},
      {"HEIC", test::DataFile(QStringLiteral("formats/sideways.heic")), 3},
      {"AVIF", test::DataFile(QStringLiteral("formats/rgba.avif")), 3},
      {"lossless WebP", WebpOf(dir.path(), 0), 3},
      {"lossy WebP", WebpOf(dir.path(), 80), 3},
      {"animated WebP", test::DataFile(QStringLiteral("formats/animated.webp")), 2},
  };
  for (const Case& c : cases) {
    for (const bool oneThread : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (oneThread ? ", one thread" : ", two threads"));
      const QString out = OldDestination("out.bmp");
      bool stopped = false;
      const int all = RunLooking(c.path, out, oneThread, 0, 0, &stopped).reading;
      ASSERT_FALSE(stopped);
      EXPECT_GE(all, c.leastLooks);
      ASSERT_TRUE(test::WriteFileBytes(out, "old"));
      std::vector<int> at{1, 2, all / 2, all};
      for (const int n : at) {
        const Looks looks = RunLooking(c.path, out, oneThread, n, 0, &stopped);
        EXPECT_TRUE(stopped) << "stop at look " << n << " of " << all;
        EXPECT_EQ(looks.reading, n) << "stop at look " << n << " of " << all;
        EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
      }
      QFile::remove(out);
    }
  }
}

// The bytes of a file, counting the reads of tile data (more than the few
// bytes of a grid's own description) once the decoding has begun, and
// asking for the stop at read `stopAt` (0: never). libheif reads from
// threads of its own.
class TileReads : public ByteSource {
public:
  TileReads(const QString& path, int stopAt, std::stop_source& stop)
      : ByteSource(path), file_(OpenFileBytes(path)), stopAt_(stopAt), stop_(stop) {}
  std::uint64_t Size() const noexcept override { return file_->Size(); }
  std::span<const std::uint8_t> View(std::uint64_t offset, std::uint64_t length) override {
    return file_->View(offset, length);
  }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (decoding && out.size() >= 32 && ++tiles == stopAt_) stop_.request_stop();
    if (decoding && cutShort) return 0;
    return file_->ReadAt(offset, out);
  }
  std::atomic<bool> decoding{false};
  bool cutShort = false;  // from the decoding on, the file gives nothing (it was cut short meanwhile)
  std::atomic<int> tiles{0};

private:
  std::unique_ptr<ByteSource> file_;
  int stopAt_;
  std::stop_source& stop_;
};

// libheif cannot be stopped inside a picture, but a tiled picture (as
// phones write them) is decoded tile by tile, and once the stop is asked
// for no further tile is read: the decoding ends with the tiles under way.
TEST(HeifStop, ATiledPictureEndsAtTheTileWhereTheStopWasAskedFor) {
  const QString path = test::DataFile(QStringLiteral("formats/tiled.heic"));  // 4 x 3 tiles, each rgb.heic's
  {
    std::stop_source stop;
    auto bytes = std::make_unique<TileReads>(path, 0, stop);
    TileReads& reads = *bytes;
    HeifFile heif(std::move(bytes), true);
    reads.decoding = true;
    const WorkingBitmap tiled = heif.Decode(StopCheck(stop.get_token()));
    EXPECT_EQ(reads.tiles, 12);
    const WorkingBitmap tile = HeifFile(test::DataFile(QStringLiteral("formats/rgb.heic")), true).Decode();
    ASSERT_EQ(tiled.Width(), 4 * 64);
    ASSERT_EQ(tiled.Height(), 3 * 64);
    for (int t = 0; t < 12; ++t)
      for (int y = 0; y < tile.Height(); ++y)
        for (int x = 0; x < tile.Width(); ++x)
          ASSERT_EQ(tiled.GetPixel(t % 4 * 64 + x, t / 4 * 64 + y), tile.GetPixel(x, y)) << "tile " << t;
  }
  for (const int stopAt : {1, 5, 12}) {
    SCOPED_TRACE("stop at tile " + std::to_string(stopAt));
    std::stop_source stop;
    auto bytes = std::make_unique<TileReads>(path, stopAt, stop);
    TileReads& reads = *bytes;
    HeifFile heif(std::move(bytes), true);
    reads.decoding = true;
    EXPECT_THROW(heif.Decode(StopCheck(stop.get_token())), RunStopped);
    EXPECT_EQ(reads.tiles, stopAt);
  }
  // libheif aborts on a read that fails: a file cut short while it is
  // decoded is refused instead.
  std::stop_source stop;
  auto bytes = std::make_unique<TileReads>(path, 0, stop);
  TileReads& reads = *bytes;
  HeifFile heif(std::move(bytes), true);
  reads.decoding = true;
  reads.cutShort = true;
  EXPECT_THROW(heif.Decode(), ImageIoError);
}

// An interlaced PNG file is decoded inside its row source, which looks at
// the same stop.
TEST_F(RunStop, AnInterlacedPngEndsAtItsNextLookAtTheStop) {
  const QString path = test::DataFile(QStringLiteral("pngsuite/basi2c16.png"));
  const QString out = OldDestination("out.png");
  bool stopped = false;
  const int all = RunLooking(path, out, false, 0, 0, &stopped).reading;
  ASSERT_FALSE(stopped);
  ASSERT_GE(all, 3);
  ASSERT_TRUE(test::WriteFileBytes(out, "old"));
  for (const int n : {1, all / 2, all}) {
    const Looks looks = RunLooking(path, out, false, n, 0, &stopped);
    EXPECT_TRUE(stopped) << n;
    EXPECT_EQ(looks.reading, n) << n;
    EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
  }
  QFile::remove(out);
}

// The WebP encoder, which holds the whole picture, ends at its next report
// once the stop is asked for, lossless and lossy: nothing written.
TEST_F(RunStop, TheWebpEncoderEndsAtItsNextLookAtTheStop) {
  const QString source = Path("in.bmp");
  SavePicture(test::PhotoLike(700, 500), source);
  for (const int quality : {0, 80}) {
    SCOPED_TRACE(quality);
    const QString out = OldDestination("out.webp");
    bool stopped = false;
    const int all = RunLooking(source, out, false, 0, 0, &stopped, quality).writing;
    ASSERT_FALSE(stopped);
    EXPECT_GE(all, 3);
    ASSERT_TRUE(test::WriteFileBytes(out, "old"));
    for (const int n : {1, 2, all / 2, all}) {
      const Looks looks = RunLooking(source, out, true, 0, n, &stopped, quality);
      EXPECT_TRUE(stopped) << "stop at look " << n << " of " << all;
      EXPECT_EQ(looks.writing, n) << "stop at look " << n << " of " << all;
      EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
    }
    ExpectOnly({"in.bmp", "out.webp"});
    QFile::remove(out);
  }
}

// A PNG destination of more than one deflate chunk is deflated on the
// pool's threads, each looking at the stop once a piece of its chunk: a stop
// asked for at any look ends the run with nothing written. (Other chunks may
// look once more on their own threads meanwhile, so the looks are not
// counted exactly.)
TEST_F(RunStop, ThePngDeflateEndsAtItsNextLookAtTheStop) {
  const QString source = Path("in.bmp");
  SavePicture(test::PhotoLike(1200, 800), source);  // about 2.8 MB of filtered rows: three chunks
  const QString out = OldDestination("out.png");
  for (const bool oneThread : {false, true}) {
    SCOPED_TRACE(oneThread ? "one thread" : "two threads");
    bool stopped = false;
    const int all = RunLooking(source, out, oneThread, 0, 0, &stopped).writing;
    ASSERT_FALSE(stopped);
    EXPECT_GE(all, 40);  // every 64 KiB piece of every chunk
    ASSERT_TRUE(test::WriteFileBytes(out, "old"));
    for (const int n : {1, all / 2, all}) {
      const Looks looks = RunLooking(source, out, oneThread, 0, n, &stopped);
      EXPECT_TRUE(stopped) << "stop at look " << n << " of " << all;
      EXPECT_GE(looks.writing, n);
      EXPECT_EQ(test::FileBytes(out), QByteArray("old"));
    }
    ExpectOnly({"in.bmp", "out.png"});
  }
  QFile::remove(out);
}

// The memory budget holds on both ways a run goes: a photo to be turned
// that needs more than the budget is refused before it is decoded.
TEST_F(RunStop, TheMemoryBudgetHoldsOnBothPaths) {
  const QString source = TurnedPhoto(dir.path(), "jpg");  // 600 × 400, held whole to be turned: about 700 KiB
  for (const bool oneThread : {false, true}) {
    SCOPED_TRACE(oneThread ? "one thread" : "two threads");
    FramingOptions options;
    options.OneThread = oneThread;
    options.MemoryBudget = 256 * 1024;
    EXPECT_THROW(RunFramingJobWith(source, Path("out.bmp"), kSettings, {}, options), MemoryBudgetError);
    EXPECT_FALSE(QFile::exists(Path("out.bmp")));
    options.MemoryBudget = 4 << 20;
    EXPECT_EQ(RunFramingJobWith(source, Path("out.bmp"), kSettings, {}, options).Status, FramingStatus::Framed);
    QFile::remove(Path("out.bmp"));
  }
}

// Pictures that a library decodes whole, and a TIFF laid out in tiles,
// whose rows are held a block at a time, are held within the run's budget:
// refused from their header when they need more, framed when they fit.
TEST_F(RunStop, PicturesDecodedWholeAreHeldWithinTheBudget) {
  struct Case {
    const char* name;
    std::uint64_t tooSmall;  // a budget below what the picture needs held
  };
  // 40 × 24 in tiles of 16 × 16 holds 16 rows and a tile (2.7 KiB); libtiff's
  // own allocations, held to the budget too, stay within 2 KiB.
  const std::vector<Case> cases{{"formats/rgb.heic", 1024},
                                {"formats/rgba.avif", 1024},
                                {"formats/lossless.webp", 1024},
                                {"formats/animated.webp", 1024},
                                {"formats/rgb8-zip-tiles.tif", 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString source = test::DataFile(QString::fromLatin1(c.name));
    FramingOptions options;
    options.MemoryBudget = c.tooSmall;
    EXPECT_THROW(RunFramingJobWith(source, Path("out.bmp"), kSettings, {}, options), MemoryBudgetError);
    EXPECT_FALSE(QFile::exists(Path("out.bmp")));
    options.MemoryBudget = 64 << 20;
    EXPECT_EQ(RunFramingJobWith(source, Path("out.bmp"), kSettings, {}, options).Status, FramingStatus::Framed);
    QFile::remove(Path("out.bmp"));
  }
}

}  // namespace
}  // namespace velmora
