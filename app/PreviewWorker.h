#pragma once
// The preview's work away from the window's thread: reading the picture and
// drawing the frame on it. The newest request wins: a request replaces one
// still waiting, work for an older one stops at its next step, and the
// window drops whatever result is not of its newest request. A reading that
// no request wants any more (another file, Cancel, the worker's end) stops at
// its next band, so neither a new file nor quitting waits behind it; one
// that the newest request still wants (the same file, other values) goes on.

#include "core/framing/FrameSettings.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace velmora {

class WorkingBitmap;

struct PreviewRequest {
  std::uint64_t Serial = 0;  ///< increases with every request
  QString Path;              ///< a file that passed the Save checks
  FrameSettings Settings;
  QSize Box;                 ///< device pixels the picture is fitted into
  QSize Limit;               ///< largest box the window may get (the screen)
};

struct PreviewResult {
  enum class Outcome { Picture, TooSmall, Failed };
  std::uint64_t Serial = 0;
  Outcome Kind = Outcome::Picture;
  QImage Picture;       ///< the framed picture, fitted into the request's box
  QImage Corner;        ///< the lit corner at full size; null while it is still being read
  QSize FileSize;       ///< the picture's size in the file
  bool Final = true;    ///< nothing more comes for this request
  std::exception_ptr Error;  ///< what the reader or renderer threw (Failed)
};

/// `bitmap` as a 32-bit image with the colours GetPixel shows.
QImage ImageOf(const WorkingBitmap& bitmap);

class TPreviewWorker : public QObject {
  Q_OBJECT
public:
  /// Starts the worker's thread.
  explicit TPreviewWorker(QObject* parent = nullptr);
  /// Stops the thread and waits for it: a reading under way ends at its
  /// next band, any other step is finished; its result is dropped.
  ~TPreviewWorker() override;

  /// Takes the request over; one still waiting is replaced. Window thread only.
  void Request(PreviewRequest request);
  /// Drops the waiting request and stops the work under way at its next
  /// step, a reading at its next band: the window shows something else now.
  /// Window thread only.
  void Cancel();

signals:
  /// A result, delivered on the window's thread. A request gives one, or two
  /// when the full picture's corner comes after the reduced picture.
  void Ready(const velmora::PreviewResult& result);

private:
  void Run();
  void Work(const PreviewRequest& request);
  void Post(PreviewResult result);
  bool Superseded(std::uint64_t serial) const noexcept { return latest_.load() != serial; }
  // The stop of a reading of `request`'s file for its limit, which Request,
  // Cancel and the destructor request when nothing wants that file any more.
  std::stop_token StartReading(const PreviewRequest& request);
  void EndReading();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<PreviewRequest> pending_;  // guarded by mutex_
  bool stop_ = false;                      // guarded by mutex_
  // The reading under way, if any: its file, limit and stop. Guarded by mutex_.
  std::optional<std::stop_source> reading_;
  QString readingPath_;
  QSize readingLimit_;
  std::atomic<std::uint64_t> latest_{0};

  // The picture last read, for requests that change only the frame or the
  // box; touched by the worker's thread only.
  struct Cache;
  std::unique_ptr<Cache> cache_;

  std::thread thread_;  // last: started when everything above exists
};

}  // namespace velmora
