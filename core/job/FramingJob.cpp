#include "core/job/FramingJob.h"

#include "core/imagefiles/HeldPhotoFiles.h"

#include "core/support/Errors.h"
#include "core/support/Text.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

bool FrameFits(std::int64_t width, std::int64_t height, const FrameSettings& settings) {
  const std::int64_t T = RingCount(settings);
  return 2 * T <= width && 2 * T <= height;
}

FramingResult RunFramingJob(const QString& source, const QString& destination, const FrameSettings& settings,
                            const ProgressCallback& progress) {
  return RunFramingJobWith(source, destination, settings, progress, FramingOptions{});
}

namespace {

// A band is about this many bytes of rows: large enough that handing bands
// between the threads costs nothing next to coding them, small enough that
// the bands in flight stay a few megabytes whatever the picture's size.
constexpr std::size_t kBandBytes = std::size_t{1} << 20;
// Bands in flight: one being decoded, one being encoded, two waiting, so
// neither thread waits for the other while both have work.
constexpr int kBandsInFlight = 4;
// How often a waiting caller hears the heartbeat.
constexpr auto kHeartbeatInterval = std::chrono::milliseconds(50);

int BandRows(const RowFormat& format, const FramingOptions& options) {
  if (options.BandRows > 0) return std::min(options.BandRows, std::max(format.Height, 1));
  const std::size_t stride = std::max<std::size_t>(format.Layout.Stride(), 1);
  // 16 rows at least: JPEG gives and takes rows 16 at a time.
  const std::size_t rows = std::max<std::size_t>(kBandBytes / stride, 16);
  return static_cast<int>(std::min(rows, static_cast<std::size_t>(std::max(format.Height, 1))));
}

struct FramedBand {
  WorkingBitmap rows;
  int first = 0;
  int count = 0;
};

// What the decoding thread tells the writing one. Everything is guarded by
// `mutex`; each change is announced on `changed`.
struct Exchange {
  std::mutex mutex;
  std::condition_variable changed;
  // Known once the source is open.
  std::optional<RowFormat> format;
  PhotoMetadata metadata;
  bool fits = false;
  // A picture that the source held whole already: its rows are framed where
  // they lie and handed to the writer as views, so it lives as long as the
  // run. Set by the decoding thread before its first band.
  WorkingBitmap held;
  // Bands that wait to be written, in order, and bands free to be filled
  // (over a held picture, free only as a count of the bands in flight).
  std::deque<FramedBand> framed;
  std::vector<WorkingBitmap> free;
  bool done = false;  // every row is framed and the source finished
  ReadGaps gaps;
  std::int64_t written = 0;  // rows in the destination file
  bool mayComplete = false;  // the caller has reported every row: the file may take its place
  bool complete = false;     // the file is complete and in place
  std::exception_ptr failure;  // the first of either thread's, which ends the run
  bool stop = false;           // the run is over: both threads end at their next band
  // The run's own stop, which the reader and the writer see: a failure on
  // one thread ends a long decode or encode on the other.
  std::stop_source ending;
};

// Notes a worker's failure, the first one only, then stops the run, so that
// the other thread's RunStopped never takes the place of the real cause.
void Fail(Exchange& x) {
  {
    std::lock_guard lock(x.mutex);
    if (!x.failure) x.failure = std::current_exception();
  }
  x.ending.request_stop();
}

// The reading that a run gives its source, the same in both ways of running.
PhotoReading ReadingFor(const FramingOptions& options) {
  PhotoReading reading{options.TurnUpright, options.KeepMetadata, options.MemoryBudget, options.Stop};
  reading.Kind = options.SourceKind;
  return reading;
}

PhotoRows OpenRows(const QString& source, const FramingOptions& options, const ShapeCheck& destinationHolds) {
  if (options.OpenRows) return options.OpenRows(source, ReadingFor(options), destinationHolds);
  return OpenPhotoRows(source, ReadingFor(options), destinationHolds);
}

// The decoding thread: opens the source, frames its rows band by band and
// hands them over. A picture too small for the frame is read to its end
// all the same, so that a damaged small file fails as it always has.
void DecodeAndFrame(Exchange& x, const QString& source, const FrameSettings& settings, const FramingOptions& options,
                    const ShapeCheck& destinationHolds) {
  try {
    PhotoRows photo = OpenRows(source, options, destinationHolds);
    RowSource& rows = *photo.Rows;
    const RowFormat& format = rows.Format();
    const bool fits = FrameFits(format.Width(), format.Height, settings);
    {
      std::lock_guard lock(x.mutex);
      x.format = format;
      x.metadata = std::move(photo.Metadata);
      x.fits = fits;
    }
    x.changed.notify_all();

    if (!fits) {
      if (format.Height > 0) {
        WorkingBitmap band = MakeBand(format.Layout, std::min(BandRows(format, options), format.Height));
        for (int first = 0; first < format.Height; first += band.Height()) {
          ThrowIfStopped(options.Stop);
          rows.ReadRows(band, std::min(band.Height(), format.Height - first));
        }
      }
      rows.Finish();
    } else {
      RowFramer framer(format.Layout, format.Height, settings);
      const int bandRows = BandRows(format, options);
      x.held = rows.TakeWhole();
      for (int first = 0; first < format.Height; first += bandRows) {
        WorkingBitmap band;
        {
          std::unique_lock lock(x.mutex);
          x.changed.wait(lock, [&] { return x.stop || options.Stop.stop_requested() || !x.free.empty(); });
          if (x.stop) return;
          ThrowIfStopped(options.Stop);
          band = std::move(x.free.back());
          x.free.pop_back();
        }
        const int count = std::min(bandRows, format.Height - first);
        if (x.held.Empty()) rows.ReadRows(band, count);
        else band = WorkingBitmap::RowsOf(x.held, first, count);
        framer.FrameRows(band, first, count);
        {
          std::lock_guard lock(x.mutex);
          x.framed.push_back(FramedBand{std::move(band), first, count});
        }
        x.changed.notify_all();
      }
      rows.Finish();
    }
    {
      std::lock_guard lock(x.mutex);
      x.gaps = rows.Gaps();
      x.done = true;
    }
  } catch (...) {
    Fail(x);
  }
  x.changed.notify_all();
}

// The encoding thread: writes the framed bands as they come, then completes
// the file and puts it in place, off the calling thread, which stays free to
// answer (its heartbeat) however long a band or the final sync takes.
void EncodeAndWrite(Exchange& x, RowSink& sink, const std::stop_token& stop) {
  try {
    for (;;) {
      FramedBand band;
      {
        std::unique_lock lock(x.mutex);
        x.changed.wait(lock, [&] { return x.stop || stop.stop_requested() || !x.framed.empty() || x.done; });
        if (x.stop) return;
        ThrowIfStopped(stop);
        if (x.framed.empty()) break;  // done, and every band written
        band = std::move(x.framed.front());
        x.framed.pop_front();
      }
      sink.WriteRows(band.rows, band.count);
      {
        std::lock_guard lock(x.mutex);
        x.free.push_back(std::move(band.rows));
        x.written += band.count;
      }
      x.changed.notify_all();
    }
    {
      // The calling thread's callbacks may still end the run, and a run
      // that ends writes nothing: the file waits for their word.
      std::unique_lock lock(x.mutex);
      x.changed.wait(lock, [&] { return x.stop || x.mayComplete; });
      if (x.stop) return;
    }
    // The last moment a stop can still leave the old destination in place.
    ThrowIfStopped(stop);
    sink.Finish();
    std::lock_guard lock(x.mutex);
    x.complete = true;
  } catch (...) {
    Fail(x);
  }
  x.changed.notify_all();
}

// Ends a worker thread on every way out of the run: it stops at its next
// band (or when it finishes what it is doing) and is joined.
class WorkerThread {
public:
  WorkerThread(Exchange& x, std::thread thread) : x_(x), thread_(std::move(thread)) {}
  ~WorkerThread() {
    // Whatever ends the run (a callback or heartbeat that throws, the other
    // thread's failure) ends a decode or encode in progress too.
    x_.ending.request_stop();
    {
      std::lock_guard lock(x_.mutex);
      x_.stop = true;
    }
    x_.changed.notify_all();
    thread_.join();
  }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

private:
  Exchange& x_;
  std::thread thread_;
};

// How the destination is written, within the run's memory budget.
SaveOptions SaveOptionsOf(const FramingOptions& options) {
  SaveOptions save = options.Save;
  save.MemoryBudget = options.MemoryBudget;
  return save;
}

// A run on the calling thread alone (FramingOptions::OneThread): the same
// steps as the two threads take, band after band, in the same order.
FramingResult FrameInTurn(const QString& source, const QString& destination, const FrameSettings& settings,
                          const ProgressCallback& progress, const FramingOptions& options,
                          const ShapeCheck& destinationHolds, std::uint32_t start) {
  PhotoRows photo = OpenRows(source, options, destinationHolds);
  RowSource& rows = *photo.Rows;
  const RowFormat& format = rows.Format();
  const int bandRows = BandRows(format, options);
  if (!FrameFits(format.Width(), format.Height, settings)) {
    if (format.Height > 0) {
      WorkingBitmap band = MakeBand(format.Layout, std::min(bandRows, format.Height));
      for (int first = 0; first < format.Height; first += band.Height()) {
        ThrowIfStopped(options.Stop);
        rows.ReadRows(band, std::min(band.Height(), format.Height - first));
      }
    }
    rows.Finish();
    return {FramingStatus::TooSmall, QString(), {}};
  }
  std::unique_ptr<RowSink> sink = CreatePhotoSink(format, destination, photo.Metadata, SaveOptionsOf(options));
  if (progress) progress(0);
  RowFramer framer(format.Layout, format.Height, settings);
  // A picture the source held whole already is framed where it lies.
  WorkingBitmap held = rows.TakeWhole();
  WorkingBitmap band = held.Empty() ? MakeBand(format.Layout, bandRows) : WorkingBitmap();
  int nextMark = 25;
  for (int first = 0; first < format.Height; first += bandRows) {
    ThrowIfStopped(options.Stop);
    const int count = std::min(bandRows, format.Height - first);
    if (held.Empty()) rows.ReadRows(band, count);
    else band = WorkingBitmap::RowsOf(held, first, count);
    framer.FrameRows(band, first, count);
    sink->WriteRows(band, count);
    for (; nextMark < 100 && std::int64_t{first + count} * 100 >= std::int64_t{nextMark} * format.Height; nextMark += 25)
      if (progress) progress(nextMark);
    if (options.Heartbeat) options.Heartbeat();
  }
  rows.Finish();
  const ReadGaps gaps = rows.Gaps();
  ThrowIfStopped(options.Stop);
  sink->Finish();
  if (progress) progress(100);
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end), gaps};
}

}  // namespace

FramingResult RunFramingJobWith(const QString& source, const QString& destination, const FrameSettings& settings,
                                const ProgressCallback& progress, const FramingOptions& callerOptions) {
  const std::uint32_t start = TickCount();
  // The run's one stop: the caller's reaches it, and so does every way the
  // run ends early. The workers, the reader and the writer look at it alone.
  std::stop_source ending;
  const std::stop_callback forward(callerOptions.Stop, [&ending] { ending.request_stop(); });
  FramingOptions options = callerOptions;
  options.Stop = ending.get_token();
  options.Save.Stop = options.Stop;
  // A picture that the destination's format cannot hold is refused from
  // the source's header, before its pixels are decoded: a BMP file ends
  // within 4 GiB, so a 32-bit picture of 2^30 pixels cannot be one.
  // So is a picture beyond a WebP file's sides or, since it is encoded from
  // the whole picture, beyond the memory budget.
  const ShapeCheck destinationHolds = [&](const PictureShape& shape) {
    const PictureKind kind = DestinationKind(destination, options.Save);
    if (kind == PictureKind::Bmp) CheckFitsInBmpFile(shape.width, shape.height, shape.bitsPerPixel, destination);
    if (kind == PictureKind::Webp)
      CheckWebpDestination(destination, shape.width, shape.height, options.Save.WebpQuality, options.MemoryBudget);
  };

  ThrowIfStopped(options.Stop);
  if (options.OneThread) return FrameInTurn(source, destination, settings, progress, options, destinationHolds, start);

  Exchange x;
  x.ending = ending;
  // A stop wakes every wait at once rather than at its next timeout.
  const std::stop_callback wakeOnStop(options.Stop, [&x] {
    { std::lock_guard lock(x.mutex); }
    x.changed.notify_all();
  });
  // Waits on the calling thread until `ready` holds or a worker failed,
  // giving the heartbeat its turn at least every kHeartbeatInterval.
  auto lastBeat = std::chrono::steady_clock::now();
  const auto beat = [&] {
    if (!options.Heartbeat) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastBeat < kHeartbeatInterval) return;
    lastBeat = now;
    options.Heartbeat();
  };
  // Once the file may take its place, the encoding thread alone decides
  // between a stop and a complete file, so the outcome told is the real one.
  const auto waitFor = [&](auto ready, bool stoppable = true) {
    const auto stopped = [&] { return stoppable && options.Stop.stop_requested(); };
    for (;;) {
      {
        std::unique_lock lock(x.mutex);
        if (x.changed.wait_for(lock, kHeartbeatInterval, [&] { return x.failure || ready() || stopped(); })) {
          if (x.failure) std::rethrow_exception(x.failure);
          if (ready()) return;
          throw RunStopped();
        }
      }
      // A stop asked for by the heartbeat is seen by the next wait, which
      // tells a worker's failure first: a failure stops the run too.
      beat();
    }
  };

  WorkerThread decoder(x, std::thread(DecodeAndFrame, std::ref(x), source, settings, options, destinationHolds));
  waitFor([&] { return x.format.has_value(); });
  if (!x.fits) {
    waitFor([&] { return x.done; });
    return {FramingStatus::TooSmall, QString(), {}};
  }

  const RowFormat& format = *x.format;
  // The destination is made before the first band is decoded: a picture it
  // cannot hold, or a folder that refuses it, ends the run before the work.
  // The sink outlives the thread that writes it (declared first, joined last).
  std::unique_ptr<RowSink> sink = CreatePhotoSink(format, destination, x.metadata, SaveOptionsOf(options));
  {
    const int bandRows = BandRows(format, options);
    std::vector<WorkingBitmap> bands;
    for (int k = 0; k < kBandsInFlight; ++k) bands.push_back(MakeBand(format.Layout, bandRows));
    std::lock_guard lock(x.mutex);
    x.free = std::move(bands);
  }
  x.changed.notify_all();

  // Progress follows the rows written: 25, 50 and 75 when that share of the
  // rows is in the file, 100 when the file is complete and in place. This
  // thread only reports and beats; the others do the work.
  if (progress) progress(0);
  WorkerThread encoder(x, std::thread(EncodeAndWrite, std::ref(x), std::ref(*sink), options.Stop));
  int nextMark = 25;
  const auto markDue = [&](std::int64_t written) {
    return nextMark < 100 && written * 100 >= std::int64_t{nextMark} * format.Height;
  };
  for (;;) {
    std::int64_t written = 0;
    waitFor([&] {
      written = x.written;
      return markDue(written) || written == format.Height;
    });
    while (markDue(written)) {
      if (progress) progress(nextMark);
      nextMark += 25;
    }
    beat();
    if (written == format.Height) break;
  }
  {
    std::lock_guard lock(x.mutex);
    x.mayComplete = true;
  }
  x.changed.notify_all();
  waitFor([&] { return x.complete; }, false);
  if (progress) progress(100);
  const std::uint32_t end = TickCount();
  return {FramingStatus::Framed, ElapsedSecondsText(start, end), x.gaps};
}

}  // namespace velmora
