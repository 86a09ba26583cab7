#include "app/PreviewWorker.h"

#include "core/job/PreviewPictures.h"
#include "core/support/Errors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

namespace velmora {

// The file is known by its name, size and time of change: a file saved over
// while the preview is open is read again.
struct TPreviewWorker::Cache {
  QString Path;
  qint64 Size = -1;
  QDateTime Modified;
  QSize Limit;
  PreviewSource Source;
};

QImage ImageOf(const WorkingBitmap& bitmap) {
  if (bitmap.BitsPerPixel() == 32 && bitmap.PremultipliedAlpha() && !bitmap.Masks()) {
    // With its alpha, as a PNG or BMP file keeps it. A colour the frame
    // lightened above its alpha is written as the brightest the pixel holds.
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return image;
    for (int y = 0; y < bitmap.Height(); ++y) {
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      const std::uint8_t* p = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x, p += 4) {
        const std::uint8_t a = p[3];
        out[x] = qRgba(std::min(p[2], a), std::min(p[1], a), std::min(p[0], a), a);
      }
    }
    return image;
  }
  QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
  if (image.isNull()) return image;
  const bool plain24 = bitmap.BitsPerPixel() == 24;
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
    if (plain24) {
      const std::uint8_t* p = bitmap.ScanLine(y);
      for (int x = 0; x < bitmap.Width(); ++x, p += 3) out[x] = qRgb(p[2], p[1], p[0]);
    } else {
      for (int x = 0; x < bitmap.Width(); ++x) {
        const PixelColor c = bitmap.GetPixel(x, y);
        out[x] = qRgb(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
      }
    }
  }
  return image;
}

TPreviewWorker::TPreviewWorker(QObject* parent) : QObject(parent), thread_([this] { Run(); }) {}

TPreviewWorker::~TPreviewWorker() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
    pending_.reset();
    if (reading_) reading_->request_stop();
  }
  latest_ = 0;
  wake_.notify_one();
  thread_.join();
}

void TPreviewWorker::Request(PreviewRequest request) {
  latest_ = request.Serial;
  {
    const std::lock_guard lock(mutex_);
    if (reading_ && (request.Path != readingPath_ || request.Limit != readingLimit_)) reading_->request_stop();
    pending_ = std::move(request);
  }
  wake_.notify_one();
}

void TPreviewWorker::Cancel() {
  latest_ = 0;  // serials start at 1
  const std::lock_guard lock(mutex_);
  pending_.reset();
  if (reading_) reading_->request_stop();
}

std::stop_token TPreviewWorker::StartReading(const PreviewRequest& request) {
  const std::lock_guard lock(mutex_);
  reading_.emplace();
  readingPath_ = request.Path;
  readingLimit_ = request.Limit;
  // The worker may be ending, or a request that came since this one was
  // taken may already want another file.
  if (stop_ ||
      (Superseded(request.Serial) && (!pending_ || pending_->Path != request.Path || pending_->Limit != request.Limit)))
    reading_->request_stop();
  return reading_->get_token();
}

void TPreviewWorker::EndReading() {
  const std::lock_guard lock(mutex_);
  reading_.reset();
}

void TPreviewWorker::Run() {
  for (;;) {
    PreviewRequest request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || pending_.has_value(); });
      if (stop_) return;
      request = std::move(*pending_);
      pending_.reset();
    }
    try {
      Work(request);
    } catch (const RunStopped&) {
      // Nothing wants this file now; what was read of it is dropped.
      EndReading();
      cache_.reset();
    } catch (...) {
      EndReading();
      // Nothing of a file that failed is kept: the next request reads it anew.
      cache_.reset();
      PreviewResult failed;
      failed.Serial = request.Serial;
      failed.Kind = PreviewResult::Outcome::Failed;
      failed.Error = std::current_exception();
      Post(std::move(failed));
    }
  }
}

void TPreviewWorker::Work(const PreviewRequest& request) {
  const QFileInfo file(request.Path);
  const qint64 size = file.size();
  const QDateTime modified = file.lastModified();
  if (!cache_ || cache_->Path != request.Path || cache_->Size != size || cache_->Modified != modified ||
      cache_->Limit != request.Limit) {
    cache_.reset();  // let go of the old picture before reading the new one
    auto fresh = std::make_unique<Cache>();
    fresh->Path = request.Path;
    fresh->Size = size;
    fresh->Modified = modified;
    fresh->Limit = request.Limit;
    fresh->Source = LoadPreviewSource(request.Path, request.Limit, StartReading(request));
    EndReading();
    cache_ = std::move(fresh);
  }
  if (Superseded(request.Serial)) return;

  PreviewSource& source = cache_->Source;
  PreviewResult result;
  result.Serial = request.Serial;
  result.FileSize = source.FileSize;
  if (!FrameFits(source.FileSize.width(), source.FileSize.height(), request.Settings)) {
    result.Kind = PreviewResult::Outcome::TooSmall;
    Post(std::move(result));
    return;
  }
  result.Picture = ImageOf(RenderPreviewPicture(source, request.Settings, request.Box));
  if (!source.HasCorners()) {
    // The reduced picture is there long before the full one: show it first.
    PreviewResult first = result;
    first.Final = false;
    Post(std::move(first));
    if (Superseded(request.Serial)) return;
    LoadPreviewCorners(source, request.Path, StartReading(request));
    EndReading();
    if (Superseded(request.Serial)) return;
  }
  result.Corner = ImageOf(RenderPreviewCorner(source, request.Settings));
  Post(std::move(result));
}

void TPreviewWorker::Post(PreviewResult result) {
  // Runs on the thread this object lives on, the window's; dropped unrun if
  // the object is gone by then.
  QMetaObject::invokeMethod(
      this, [this, r = std::move(result)] { emit Ready(r); }, Qt::QueuedConnection);
}

}  // namespace velmora
