// How long a run takes to end once a stop is asked for, on a 24-megapixel
// picture of each kind: the streamed ones (JPEG, PNG, BMP, TIFF), the ones
// decoded whole (a photo turned upright, HEIC, WebP) and the WebP encoder,
// which holds the whole picture too. Another thread asks for the stop at a
// share of the run's undisturbed time (the argument, in per cent; a busy
// machine may end a run before a late request, which is then reported as
// an error of that line), so the
// request lands wherever the work happens to be; the time reported is from
// the request to RunStopped on the calling thread (manual time). `run_ms` is
// the undisturbed run, `worst_ms` the longest of the iterations.

#include "core/job/FramingJob.h"
#include "core/support/Errors.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace velmora {
namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

using Clock = std::chrono::steady_clock;

QTemporaryDir& Folder() {
  static QTemporaryDir dir;
  return dir;
}

// An EXIF block (a TIFF structure) that says: turn a quarter clockwise.
QByteArray TurnedExif() {
  const char block[] = {'M', 'M', 0, 42, 0, 0, 0, 8,                          // header, first directory at 8
                        0, 1,                                                 // one entry
                        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0,             // Orientation, SHORT, 1: 6
                        0, 0, 0, 0};                                          // no next directory
  return QByteArray(block, sizeof block);
}

// HEIC through libheif's own encoder (x265), quickly rather than well.
void SaveHeic(const WorkingBitmap& picture, const QString& path) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok)
    throw std::runtime_error("no HEVC encoder");
  heif_encoder_set_lossy_quality(encoder, 80);
  heif_encoder_set_parameter_string(encoder, "preset", "ultrafast");
  heif_image_create(picture.Width(), picture.Height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, picture.Width(), picture.Height(), 8);
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < picture.Height(); ++y) {
    const std::uint8_t* in = picture.ScanLine(y);
    std::uint8_t* out = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < picture.Width(); ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
  }
  const heif_error e = heif_context_encode_image(context, image, encoder, nullptr, nullptr);
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (e.code != heif_error_Ok || heif_context_write_to_file(context, path.toUtf8().constData()).code != heif_error_Ok) {
    heif_context_free(context);
    throw std::runtime_error("HEIC not written");
  }
  heif_context_free(context);
}

// The source of a case, made once.
QString Source(const char* name) {
  static std::map<std::string, QString> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string n = name;
  WorkingBitmap picture = test::PhotoLike(kWidth, kHeight);
  QString path;
  PhotoMetadata exif;
  exif.Exif = TurnedExif();
  SaveOptions save;
  if (n == "jpg" || n == "png" || n == "bmp" || n == "tif") {
    path = Folder().filePath(QStringLiteral("src.") + QString::fromStdString(n));
    save.JpegQuality = 92;
    SavePicture(std::move(picture), path, save);
  } else if (n == "turned-jpg" || n == "turned-png") {
    path = Folder().filePath(QStringLiteral("src-turned.") + QString::fromStdString(n.substr(7)));
    save.JpegQuality = 92;
    SavePhoto(std::move(picture), path, exif, save);
  } else if (n == "lossy-webp" || n == "lossless-webp") {
    path = Folder().filePath(QString::fromStdString(n) + QStringLiteral(".webp"));
    save.WebpQuality = n == "lossy-webp" ? 90 : 0;
    SavePicture(std::move(picture), path, save);
  } else if (n == "heic") {
    path = Folder().filePath(QStringLiteral("src.heic"));
    SaveHeic(picture, path);
  } else if (n == "tiled-heic") {
    // As phones write them: a grid of 512 × 512 tiles (8 × 12, each the same
    // tile, which is as costly to decode as any).
    const QString tile = Folder().filePath(QStringLiteral("tile.heic"));
    SaveHeic(test::PhotoLike(512, 512), tile);
    path = Folder().filePath(QStringLiteral("src-tiled.heic"));
    if (QProcess::execute(QStringLiteral("python3"), {QStringLiteral(VELMORA_GRID_SCRIPT), tile, QStringLiteral("8"),
                                                      QStringLiteral("12"), path}) != 0)
      throw std::runtime_error("tiled HEIC not made");
  } else {
    throw std::logic_error("unknown source");
  }
  made[n] = path;
  return path;
}

// One run asked to stop `after` its start; the time from the request to
// its end, or nothing when it ended before the request.
std::optional<Clock::duration> StoppedRun(const QString& source, const QString& destination, const FramingOptions& base,
                                          Clock::duration after) {
  std::stop_source stop;
  FramingOptions options = base;
  options.Stop = stop.get_token();
  Clock::time_point asked{};
  std::jthread stopper([&](std::stop_token cancelled) {
    const auto at = Clock::now() + after;
    while (Clock::now() < at && !cancelled.stop_requested()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (cancelled.stop_requested()) return;
    asked = Clock::now();
    stop.request_stop();
  });
  bool stopped = false;
  try {
    RunFramingJobWith(source, destination, FrameSettings{}, {}, options);
  } catch (const RunStopped&) {
    stopped = true;
  }
  const auto ended = Clock::now();
  stopper.request_stop();
  stopper.join();
  if (!stopped) return std::nullopt;
  return ended - asked;
}

void BM_StopLatency(benchmark::State& state, const char* source, const char* destination, bool turn) {
  const QString from = Source(source);
  const QString to = Folder().filePath(QString::fromLatin1(destination));
  FramingOptions options;
  options.TurnUpright = turn;
  options.Save.WebpQuality = QString::fromLatin1(destination).contains(QLatin1String("lossy")) ? 90 : 0;
  static std::map<std::string, Clock::duration> undisturbed;
  const std::string key = std::string(source) + destination;
  if (!undisturbed.count(key)) {
    // The shorter of two runs: the first one also fills the file cache.
    Clock::duration shortest = Clock::duration::max();
    for (int k = 0; k < 2; ++k) {
      const auto start = Clock::now();
      RunFramingJobWith(from, to, FrameSettings{}, {}, options);
      shortest = std::min(shortest, Clock::now() - start);
    }
    undisturbed[key] = shortest;
    QFile::remove(to);
  }
  const Clock::duration run = undisturbed[key];
  double worst = 0;
  for (auto _ : state) {
    const auto latency = StoppedRun(from, to, options, run * state.range(0) / 100);
    if (!latency) {
      state.SkipWithError("the run ended before the stop");
      break;
    }
    const double seconds = std::chrono::duration<double>(*latency).count();
    worst = std::max(worst, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["run_ms"] = std::chrono::duration<double, std::milli>(run).count();
  state.counters["worst_ms"] = worst * 1000;
}

#define VELMORA_STOP(name, source, destination, turn)                                       \
  BENCHMARK_CAPTURE(BM_StopLatency, name, source, destination, turn)                         \
      ->Arg(10)->Arg(30)->Arg(50)->Arg(70)->Arg(90)                                          \
      ->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond)

// Streamed.
VELMORA_STOP(jpg_to_jpg, "jpg", "out.jpg", true);
VELMORA_STOP(png_to_png, "png", "out.png", true);
VELMORA_STOP(bmp_to_bmp, "bmp", "out.bmp", true);
VELMORA_STOP(tif_to_bmp, "tif", "out.bmp", true);
// Decoded whole.
VELMORA_STOP(turned_jpg_to_bmp, "turned-jpg", "out.bmp", true);
VELMORA_STOP(turned_png_to_bmp, "turned-png", "out.bmp", true);
VELMORA_STOP(lossy_webp_to_bmp, "lossy-webp", "out.bmp", true);
VELMORA_STOP(lossless_webp_to_bmp, "lossless-webp", "out.bmp", true);
VELMORA_STOP(heic_to_bmp, "heic", "out.bmp", true);
VELMORA_STOP(tiled_heic_to_bmp, "tiled-heic", "out.bmp", true);
// Encoded whole.
VELMORA_STOP(bmp_to_lossless_webp, "bmp", "out.webp", true);
VELMORA_STOP(bmp_to_lossy_webp, "bmp", "out-lossy.webp", true);

}  // namespace
}  // namespace velmora
