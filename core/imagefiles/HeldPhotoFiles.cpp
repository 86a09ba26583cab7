#include "core/imagefiles/HeldPhotoFiles.h"

#include "core/support/Errors.h"
#include "core/support/ByteSource.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"
#include "core/support/MemoryBudget.h"

#include <libheif/heif.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <stop_token>
#include <span>
#include <string>
#include <vector>

namespace velmora {

namespace {

inline std::uint8_t Premultiply(unsigned a, unsigned c) noexcept { return static_cast<std::uint8_t>((a * c + 127) / 255); }

// EXIF as a TIFF structure: the "Exif\0\0" of a JPEG marker, which some
// writers put before it in other files too, taken off.
QByteArray TiffStructure(QByteArray exif) {
  if (exif.startsWith(QByteArrayView("Exif\0\0", 6))) exif.remove(0, 6);
  if (exif.isEmpty() || exif.size() > PhotoMetadataLimits::max_incl_exif_bytes) return {};
  return exif;
}

QByteArray Bounded(const void* data, std::size_t size, qsizetype most) {
  if (!data || size == 0 || size > static_cast<std::size_t>(most)) return {};
  return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Bytes a pixel while a library decodes a held picture: its own planes and
// interleaved copy besides the picture we keep.
constexpr unsigned kHeifDecodeBytesPerPixel = 12;  // YCbCr planes (16-bit for HDR), interleaved RGBA, ours
constexpr unsigned kWebpAnimationBytesPerPixel = 12;  // two canvases and ours

std::uint64_t HeldBytes(int width, int height, unsigned bytesPerPixel) noexcept {
  const auto pixels = CheckedMul(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height));
  const auto bytes = pixels ? CheckedMul(*pixels, std::uint64_t{bytesPerPixel}) : std::nullopt;
  return bytes ? *bytes : std::numeric_limits<std::uint64_t>::max();
}
// Writing: the rows, the encoder's copy of them (ARGB) and its own work at
// the peak, as measured on a 24-megapixel photo with velmora-frame (lossy at
// -Q 90: 206 MB), with some room; the encoded file comes on top.
constexpr unsigned kWebpLossyBytesPerPixel = 10;
// Most bytes a pixel takes in the encoded file: lossless WebP of noise a
// little beyond the four bytes of ARGB, lossy far below.
constexpr unsigned kWebpLosslessFileBytesPerPixel = 5;
constexpr unsigned kWebpLossyFileBytesPerPixel = 2;

// libwebp's lossless efforts (cwebp -z) that the writer uses, the better
// first, with the bytes a pixel takes at each one's peak as above. On
// 24-megapixel pictures (bench/webp-effort.sh) effort 3 is within 5 % of the
// default effort 6's size in 60-85 % of its time; efforts 1 and 2 come out
// 17-37 % larger on smooth pictures, effort 0 17 % larger on a grainy photo
// and half again or more on smooth ones, in half the time. Effort 3 peaks at
// 816 MB on the grainy photo, effort 0 at 505 MB, so a picture for which the
// budget is too small at effort 3 is written at effort 0.
struct LosslessEffort {
  int level;
  unsigned bytesPerPixel;
};
constexpr LosslessEffort kLosslessEfforts[] = {{3, 34}, {0, 22}};

std::uint64_t WritingBytes(std::uint64_t width, std::uint64_t height, unsigned workBytesPerPixel,
                           unsigned fileBytesPerPixel) noexcept {
  const auto pixels = CheckedMul(width, height);
  const auto work = pixels ? CheckedMul(*pixels, std::uint64_t{workBytesPerPixel}) : std::nullopt;
  const auto file = pixels ? CheckedMul(*pixels, std::uint64_t{fileBytesPerPixel}) : std::nullopt;
  if (!work || !file) return std::numeric_limits<std::uint64_t>::max();
  return SaturatingAdd(*work, *file);
}

// The best lossless effort whose writing fits in `budgetBytes`; the least
// when none does.
const LosslessEffort& LosslessEffortWithin(std::uint64_t width, std::uint64_t height, std::uint64_t budgetBytes) {
  for (const LosslessEffort& e : kLosslessEfforts)
    if (WritingBytes(width, height, e.bytesPerPixel, kWebpLosslessFileBytesPerPixel) <= budgetBytes) return e;
  return kLosslessEfforts[std::size(kLosslessEfforts) - 1];
}

}  // namespace

// --- HEIF ----------------------------------------------------------------------

// libheif reads the file through this reader: the headers when the file
// is opened, then each tile's data as the tile is decoded, from its own
// decoding threads (one at a time: libheif holds its lock over a seek and
// the read after it). libheif (1.15) has no way to end a decoding, but a
// tile whose data the file does not hold ends it with an error: so once the
// run is asked to stop, the file holds no more tiles, and a tiled picture
// (as phones write them) ends within the tiles being decoded.
struct HeifFile::State {
  std::unique_ptr<ByteSource> bytes;
  std::mutex mutex;  // the position, and the byte source, which is not for two threads at once
  std::int64_t position = 0;
  std::stop_token stop;           // set before a decoding starts
  std::atomic<bool> stopped = false;  // a look at the stop on the decoding's own thread said so
  bool shrank = false;                // the file gave fewer bytes than it had when it was opened
  heif_reader reader{};
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  bool apply = true;
  ~State() {
    if (handle) heif_image_handle_release(handle);
    heif_context_free(context);
  }

  State() {
    reader.reader_api_version = 1;
    reader.get_position = [](void* self) -> std::int64_t {
      State& s = *static_cast<State*>(self);
      const std::lock_guard lock(s.mutex);
      return s.position;
    };
    reader.read = [](void* data, std::size_t size, void* self) -> int {
      State& s = *static_cast<State*>(self);
      const std::lock_guard lock(s.mutex);
      const auto at = static_cast<std::uint64_t>(s.position);
      if (at > s.bytes->Size() || size > s.bytes->Size() - at) return -1;
      // libheif aborts on a failed read: bytes that a file cut short while
      // it is read no longer gives are zeros, and the file is refused after.
      const std::span<std::uint8_t> out{static_cast<std::uint8_t*>(data), size};
      const std::size_t got = size > 0 ? s.bytes->ReadAt(at, out) : 0;
      if (got < size) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), std::uint8_t{0});
        s.shrank = true;
      }
      s.position += static_cast<std::int64_t>(size);
      return 0;
    };
    reader.seek = [](std::int64_t to, void* self) -> int {
      State& s = *static_cast<State*>(self);
      const std::lock_guard lock(s.mutex);
      if (to < 0 || static_cast<std::uint64_t>(to) > s.bytes->Size()) return -1;
      s.position = to;
      return 0;
    };
    // libheif asks whether an item's data lie within the file before it
    // reads them, and takes a no as the item's error; a failed read itself
    // it does not expect.
    reader.wait_for_file_size = [](std::int64_t size, void* self) {
      State& s = *static_cast<State*>(self);
      const std::lock_guard lock(s.mutex);
      if (s.stopped || s.stop.stop_requested()) return heif_reader_grow_status_size_beyond_eof;
      return size >= 0 && static_cast<std::uint64_t>(size) <= s.bytes->Size() ? heif_reader_grow_status_size_reached
                                                                              : heif_reader_grow_status_size_beyond_eof;
    };
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

namespace {

[[noreturn]] void RefuseHeif(const QString& path, const heif_error& error) {
  throw ImageFormatError(path, InLanguage("är ingen läsbar HEIF-fil (%1)", "is not a readable HEIF file (%1)")
                                   .arg(QString::fromUtf8(error.message ? error.message : "libheif")));
}

}  // namespace

HeifFile::HeifFile(const QString& path, bool applyTransformations, std::uint64_t memoryBudget)
    : HeifFile(OpenFileBytes(path), applyTransformations, memoryBudget) {}

HeifFile::HeifFile(std::unique_ptr<ByteSource> bytes, bool applyTransformations, std::uint64_t memoryBudget)
    : state_(std::make_unique<State>()), path_(bytes->Name()) {
  const QString& path = path_;
  State& s = *state_;
  s.apply = applyTransformations;
  s.bytes = std::move(bytes);
  std::uint8_t head[12] = {};
  if (s.bytes->Size() < sizeof head || s.bytes->ReadAt(0, head) != sizeof head || std::memcmp(head + 4, "ftyp", 4) != 0)
    throw ImageFormatError(path, InLanguage("är ingen HEIF-fil (signaturen är fel)", "is not a HEIF file (the signature is wrong)"));
  heif_error e = heif_context_read_from_reader(s.context, &s.reader, &s, nullptr);
  if (s.shrank) ThrowShrank(path);
  if (e.code != heif_error_Ok) RefuseHeif(path, e);
  e = heif_context_get_primary_image_handle(s.context, &s.handle);
  if (e.code != heif_error_Ok) RefuseHeif(path, e);
  width_ = heif_image_handle_get_width(s.handle);
  height_ = heif_image_handle_get_height(s.handle);
  if (width_ <= 0 || height_ <= 0)
    throw ImageFormatError(path, InLanguage("HEIF-filens bild saknar bredd eller höjd", "the HEIF file's picture has no width or height"));
  CheckHeldPicture(path, static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
                   HeldBytes(width_, height_, kHeifDecodeBytesPerPixel), memoryBudget);
  alpha_ = heif_image_handle_has_alpha_channel(s.handle) != 0;

  const int blocks = heif_image_handle_get_number_of_metadata_blocks(s.handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<std::size_t>(std::clamp(blocks, 0, 64)));
  heif_image_handle_get_list_of_metadata_block_IDs(s.handle, nullptr, ids.data(), static_cast<int>(ids.size()));
  for (const heif_item_id id : ids) {
    const char* t = heif_image_handle_get_metadata_type(s.handle, id);
    const char* c = heif_image_handle_get_metadata_content_type(s.handle, id);
    const std::string type = t ? t : "";
    const std::string content = c ? c : "";
    const std::size_t size = heif_image_handle_get_metadata_size(s.handle, id);
    const bool exif = type == "Exif" && metadata_.Exif.isEmpty();
    const bool xmp = type == "mime" && content == "application/rdf+xml" && metadata_.Xmp.isEmpty();
    if (!(exif || xmp) || size == 0 || size > static_cast<std::size_t>(PhotoMetadataLimits::max_incl_exif_bytes + 4 + 4096))
      continue;
    QByteArray block(static_cast<qsizetype>(size), '\0');
    if (heif_image_handle_get_metadata(s.handle, id, block.data()).code != heif_error_Ok) continue;
    if (xmp) {
      metadata_.Xmp = block.size() <= PhotoMetadataLimits::max_incl_xmp_bytes ? block : QByteArray();
    } else if (block.size() >= 4) {
      // The block starts with the offset of the TIFF header after these four bytes.
      const auto at = static_cast<std::uint32_t>(static_cast<unsigned char>(block[0])) << 24 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(block[1])) << 16 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(block[2])) << 8 |
                      static_cast<std::uint32_t>(static_cast<unsigned char>(block[3]));
      if (at <= static_cast<std::uint32_t>(block.size() - 4)) metadata_.Exif = TiffStructure(block.mid(4 + static_cast<qsizetype>(at)));
    }
  }
  const heif_color_profile_type profile = heif_image_handle_get_color_profile_type(s.handle);
  if (profile == heif_color_profile_type_prof || profile == heif_color_profile_type_rICC) {
    const std::size_t size = heif_image_handle_get_raw_color_profile_size(s.handle);
    if (size > 0 && size <= static_cast<std::size_t>(PhotoMetadataLimits::max_incl_icc_bytes)) {
      QByteArray icc(static_cast<qsizetype>(size), '\0');
      if (heif_image_handle_get_raw_color_profile(s.handle, icc.data()).code == heif_error_Ok) metadata_.Icc = icc;
    }
  }
  if (s.shrank) ThrowShrank(path);  // the metadata were read from what it no longer holds
}

HeifFile::~HeifFile() = default;

// Rows taken over from a library's decoded picture between two looks at the stop.
constexpr int kRowsBetweenStopChecks = 256;

WorkingBitmap HeifFile::Decode(const StopCheck& stop) {
  State& s = *state_;
  stop.Check();
  heif_decoding_options* options = heif_decoding_options_alloc();
  options->ignore_transformations = s.apply ? 0 : 1;
  options->convert_hdr_to_8bit = 1;
  // The stop reaches the tiles through the reader (see State). libheif
  // reports the tiles it decodes on the calling thread when it decodes them
  // one after the other; the stop is looked at there too.
  struct Progress {
    const StopCheck& stop;
    State& state;
  } progress{stop, s};
  options->on_progress = [](heif_progress_step, int, void* data) {
    auto& p = *static_cast<Progress*>(data);
    if (!p.stop.MayGoOn()) p.state.stopped = true;
  };
  options->progress_user_data = &progress;
  {
    const std::lock_guard lock(s.mutex);
    s.stop = stop.Token;
  }
  heif_image* image = nullptr;
  const heif_error e = heif_decode_image(s.handle, &image, heif_colorspace_RGB,
                                         alpha_ ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options);
  heif_decoding_options_free(options);
  if (e.code != heif_error_Ok || s.shrank) {
    if (image) heif_image_release(image);
    // A tile left unread because the run was stopped is no fault of the file.
    if (s.stopped) throw RunStopped();
    stop.Check();
    if (s.shrank) ThrowShrank(path_);
    RefuseHeif(path_, e);
  }
  struct Release {
    heif_image* image;
    ~Release() { heif_image_release(image); }
  } release{image};
  stop.Check();
  const int w = heif_image_get_width(image, heif_channel_interleaved);
  const int h = heif_image_get_height(image, heif_channel_interleaved);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  // Without its transformations the picture may come out with its sides
  // exchanged; never with more pixels than were checked.
  if (!plane || w <= 0 || h <= 0 ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_) ||
      heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved) != 8 ||
      stride < w * (alpha_ ? 4 : 3))
    RefuseHeif(path_, heif_error{heif_error_Decoder_plugin_error, heif_suberror_Unspecified, "unexpected decoded picture"});
  const bool premultiplied = heif_image_handle_is_premultiplied_alpha(s.handle) != 0;
  WorkingBitmap picture;
  picture.Create(w, h, alpha_ ? 32 : 24, path_);
  picture.SetTopDown(true);
  picture.SetPremultipliedAlpha(alpha_);
  for (int y = 0; y < h; ++y) {
    if (y % kRowsBetweenStopChecks == 0) stop.Check();
    const std::uint8_t* in = plane + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    std::uint8_t* out = picture.ScanLine(y);
    if (alpha_) {
      for (int x = 0; x < w; ++x, in += 4, out += 4) {
        const unsigned a = in[3];
        out[0] = premultiplied ? std::min(in[2], in[3]) : Premultiply(a, in[2]);
        out[1] = premultiplied ? std::min(in[1], in[3]) : Premultiply(a, in[1]);
        out[2] = premultiplied ? std::min(in[0], in[3]) : Premultiply(a, in[0]);
        out[3] = in[3];
      }
    } else {
      for (int x = 0; x < w; ++x, in += 3, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
    }
  }
  return picture;
}

// --- WebP ------------------------------------------------------------------------

namespace {

[[noreturn]] void RefuseWebp(const QString& path, const char* why) {
  throw ImageFormatError(path, InLanguage("är ingen läsbar WebP-fil (%1)", "is not a readable WebP file (%1)").arg(QString::fromUtf8(why)));
}

const char* StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends early";
    default: return "libwebp";
  }
}

}  // namespace

WebpFile::WebpFile(const QString& path, std::uint64_t memoryBudget) : WebpFile(*OpenFileBytes(path), memoryBudget) {}

WebpFile::WebpFile(ByteSource& file, std::uint64_t memoryBudget) : path_(file.Name()) {
  const QString& path = path_;
  data_ = file.All();
  if (data_.size() < 12 || !data_.startsWith("RIFF") || data_.mid(8, 4) != "WEBP")
    throw ImageFormatError(path, InLanguage("är ingen WebP-fil (signaturen är fel)", "is not a WebP file (the signature is wrong)"));
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data_.constData());
  const auto size = static_cast<std::size_t>(data_.size());
  WebPBitstreamFeatures features;
  const VP8StatusCode status = WebPGetFeatures(bytes, size, &features);
  if (status != VP8_STATUS_OK) RefuseWebp(path, StatusText(status));
  width_ = features.width;
  height_ = features.height;
  alpha_ = features.has_alpha != 0;
  animated_ = features.has_animation != 0;
  const WebPData whole{bytes, size};
  if (WebPDemuxer* demux = WebPDemux(&whole)) {
    if (animated_) {
      width_ = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
      height_ = static_cast<int>(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
      gaps_.FirstPictureOnly = WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT) > 1;
    }
    const auto chunk = [&](const char* fourcc, qsizetype most) {
      WebPChunkIterator it;
      QByteArray found;
      if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) found = Bounded(it.chunk.bytes, it.chunk.size, most);
      WebPDemuxReleaseChunkIterator(&it);
      return found;
    };
    metadata_.Exif = TiffStructure(chunk("EXIF", PhotoMetadataLimits::max_incl_exif_bytes + 6));
    metadata_.Xmp = chunk("XMP ", PhotoMetadataLimits::max_incl_xmp_bytes);
    metadata_.Icc = chunk("ICCP", PhotoMetadataLimits::max_incl_icc_bytes);
    WebPDemuxDelete(demux);
  } else if (animated_) {
    RefuseWebp(path, "damaged animation");
  }
  if (width_ <= 0 || height_ <= 0) RefuseWebp(path, "no picture");
  CheckHeldPicture(path, static_cast<std::uint64_t>(width_), static_cast<std::uint64_t>(height_),
                   HeldBytes(width_, height_, animated_ ? kWebpAnimationBytesPerPixel : 4), memoryBudget);
}

WorkingBitmap WebpFile::Decode(const StopCheck& stop) {
  stop.Check();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data_.constData());
  const auto size = static_cast<std::size_t>(data_.size());
  WorkingBitmap picture;
  picture.Create(width_, height_, alpha_ ? 32 : 24, path_);
  picture.SetTopDown(true);
  picture.SetPremultipliedAlpha(alpha_);
  if (!animated_) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) RefuseWebp(path_, "libwebp");
    config.output.colorspace = alpha_ ? MODE_bgrA : MODE_BGR;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = picture.Bits();
    config.output.u.RGBA.stride = static_cast<int>(picture.Stride());
    config.output.u.RGBA.size = picture.ImageSize();
    // The data go to the decoder a piece at a time (it decodes the rows
    // each piece completes), and the stop is looked at between the pieces.
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (!decoder) RefuseWebp(path_, "libwebp");
    struct Delete {
      WebPIDecoder* decoder;
      WebPDecoderConfig& config;
      ~Delete() {
        WebPIDelete(decoder);
        WebPFreeDecBuffer(&config.output);
      }
    } remove{decoder, config};
    constexpr std::size_t kPieceBytes = std::size_t{64} << 10;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (std::size_t given = 0; status == VP8_STATUS_SUSPENDED;) {
      if (given == size) {
        status = VP8_STATUS_NOT_ENOUGH_DATA;  // every byte given, the picture unfinished
        break;
      }
      stop.Check();
      given += std::min(kPieceBytes, size - given);
      status = WebPIUpdate(decoder, bytes, given);  // the data held stay where they are
    }
    if (status != VP8_STATUS_OK) RefuseWebp(path_, StatusText(status));
    stop.Check();
    return picture;
  }
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) RefuseWebp(path_, "libwebp");
  options.color_mode = MODE_bgrA;
  options.use_threads = 0;
  const WebPData whole{bytes, size};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&whole, &options);
  if (!decoder) RefuseWebp(path_, "damaged animation");
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  const bool got = WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) != 0 && canvas;
  if (got) {
    if (!stop.MayGoOn()) {
      WebPAnimDecoderDelete(decoder);
      throw RunStopped();
    }
    for (int y = 0; y < height_; ++y) {
      const std::uint8_t* in = canvas + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) * 4;
      std::uint8_t* out = picture.ScanLine(y);
      if (alpha_) std::memcpy(out, in, static_cast<std::size_t>(width_) * 4);
      else
        for (int x = 0; x < width_; ++x, in += 4, out += 3) out[0] = in[0], out[1] = in[1], out[2] = in[2];
    }
  }
  WebPAnimDecoderDelete(decoder);
  if (!got) RefuseWebp(path_, "damaged data");
  return picture;
}

std::uint64_t WebpWritingBytes(std::uint64_t width, std::uint64_t height, int quality) noexcept {
  if (quality != 0) return WritingBytes(width, height, kWebpLossyBytesPerPixel, kWebpLossyFileBytesPerPixel);
  const LosslessEffort& least = kLosslessEfforts[std::size(kLosslessEfforts) - 1];
  return WritingBytes(width, height, least.bytesPerPixel, kWebpLosslessFileBytesPerPixel);
}

void CheckWebpDestination(const QString& path, std::uint64_t width, std::uint64_t height, int quality,
                          std::uint64_t budgetBytes) {
  if (width > WEBP_MAX_DIMENSION || height > WEBP_MAX_DIMENSION)
    throw ImageFormatError(path, InLanguage("en bild på %1 × %2 pixlar kan inte bli en WebP-fil (högst 16383 på en sida)",
                                            "a picture of %1 × %2 pixels cannot be a WebP file (16383 a side at most)")
                                     .arg(width)
                                     .arg(height));
  const std::uint64_t need = WebpWritingBytes(width, height, quality);
  if (need <= budgetBytes) return;
  const auto mib = [](std::uint64_t bytes, bool up) {
    return static_cast<unsigned long long>((bytes >> 20) + (up && (bytes & 0xFFFFF) != 0));
  };
  throw MemoryBudgetError(
      path, (quality == 0 ? InLanguage("denna bild på %1 × %2 pixlar skulle behöva %3 MiB minne för att kodas som "
                                       "förlustfri WebP, mer än de %4 MiB som tillåts",
                                       "this picture of %1 × %2 pixels would need %3 MiB of memory to be encoded as "
                                       "lossless WebP, more than the %4 MiB allowed")
                          : InLanguage("denna bild på %1 × %2 pixlar skulle behöva %3 MiB minne för att kodas som "
                                       "WebP, mer än de %4 MiB som tillåts",
                                       "this picture of %1 × %2 pixels would need %3 MiB of memory to be encoded as "
                                       "WebP, more than the %4 MiB allowed"))
                .arg(width)
                .arg(height)
                .arg(mib(need, true))
                .arg(mib(budgetBytes, false)));
}

WebpRowSink::WebpRowSink(const RowFormat& format, const QString& path, int quality, const PhotoMetadata& metadata,
                         std::uint64_t memoryBudget, StopCheck stop)
    : path_(path), quality_(std::clamp(quality, 0, 100)), metadata_(metadata), stop_(std::move(stop)) {
  if (format.Width() < 1 || format.Height < 1)
    throw ImageFormatError(path, InLanguage("en tom bild kan inte bli en WebP-fil", "an empty picture cannot be a WebP file"));
  CheckWebpDestination(path, static_cast<std::uint64_t>(format.Width()), static_cast<std::uint64_t>(format.Height),
                       quality_, memoryBudget);
  losslessLevel_ = LosslessEffortWithin(static_cast<std::uint64_t>(format.Width()),
                                        static_cast<std::uint64_t>(format.Height), memoryBudget).level;
  const bool alpha = format.Layout.BitsPerPixel == 32 && format.Layout.PremultipliedAlpha;
  picture_.Create(format.Width(), format.Height, alpha ? 32 : 24, path);
  picture_.SetTopDown(true);
}

void WebpRowSink::WriteRows(WorkingBitmap& band, int count) {
  if (count < 1 || count > band.Height() || written_ + count > picture_.Height() || band.Width() != picture_.Width())
    throw InternalError("WebpRowSink::WriteRows: rows beyond the picture");
  const int w = picture_.Width();
  const bool alpha = picture_.BitsPerPixel() == 32;
  const bool plain = (band.BitsPerPixel() == 24 || band.BitsPerPixel() == 32) && !band.Masks();
  for (int r = 0; r < count; ++r, ++written_) {
    const std::uint8_t* in = band.ScanLine(r);
    std::uint8_t* out = picture_.ScanLine(written_);
    if (alpha) {
      // The encoder takes plain colours: undo the premultiplication.
      for (int x = 0; x < w; ++x, in += 4, out += 4) {
        const unsigned a = in[3];
        for (int c = 0; c < 3; ++c) out[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (in[c] * 255u + a / 2) / a));
        out[3] = in[3];
      }
    } else if (plain) {
      const std::size_t step = band.BitsPerPixel() / 8u;
      for (int x = 0; x < w; ++x, in += step, out += 3) out[0] = in[0], out[1] = in[1], out[2] = in[2];
    } else {
      for (int x = 0; x < w; ++x, out += 3) {
        const PixelColor c = band.GetPixel(x, r);
        out[0] = static_cast<std::uint8_t>(c >> 16), out[1] = static_cast<std::uint8_t>(c >> 8), out[2] = static_cast<std::uint8_t>(c);
      }
    }
  }
}

void WebpRowSink::Finish() {
  if (written_ != picture_.Height()) throw InternalError("WebpRowSink::Finish: rows missing");
  const auto fail = [&](const char* why) {
    throw ImageFormatError(path_, InLanguage("kan inte kodas som WebP (%1)", "cannot be encoded as WebP (%1)").arg(QString::fromUtf8(why)));
  };
  WebPConfig config;
  if (!WebPConfigInit(&config)) fail("libwebp");
  if (quality_ == 0) {
    if (!WebPConfigLosslessPreset(&config, losslessLevel_)) fail("libwebp");
  } else {
    config.quality = static_cast<float>(quality_);
  }
  stop_.Check();
  WebPPicture pic;
  if (!WebPPictureInit(&pic)) fail("libwebp");
  // libwebp asks after each step of its work whether to go on.
  pic.progress_hook = [](int, const WebPPicture* p) -> int {
    return static_cast<const StopCheck*>(p->user_data)->MayGoOn() ? 1 : 0;
  };
  pic.user_data = &stop_;
  pic.use_argb = 1;
  pic.width = picture_.Width();
  pic.height = picture_.Height();
  const int stride = static_cast<int>(picture_.Stride());
  const bool imported = picture_.BitsPerPixel() == 32 ? WebPPictureImportBGRA(&pic, picture_.Bits(), stride)
                                                      : WebPPictureImportBGR(&pic, picture_.Bits(), stride);
  picture_.Release();  // the encoder has its own copy
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  const bool encoded = imported && WebPEncode(&config, &pic);
  const bool stopped = !encoded && pic.error_code == VP8_ENC_ERROR_USER_ABORT;
  WebPPictureFree(&pic);
  struct Free {
    WebPMemoryWriter& w;
    ~Free() { WebPMemoryWriterClear(&w); }
  } freeWriter{writer};
  if (stopped) throw RunStopped();
  if (!encoded) fail("libwebp");
  stop_.Check();
  if (metadata_.Empty()) {
    WriteFileAtomically(path_, std::span<const std::uint8_t>(writer.mem, writer.size));
    return;
  }
  WebPMux* mux = WebPMuxNew();
  const WebPData image{writer.mem, writer.size};
  bool ok = mux && WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
  const auto add = [&](const char* fourcc, const QByteArray& block) {
    if (!ok || block.isEmpty()) return;
    const WebPData d{reinterpret_cast<const std::uint8_t*>(block.constData()), static_cast<std::size_t>(block.size())};
    ok = WebPMuxSetChunk(mux, fourcc, &d, 1) == WEBP_MUX_OK;
  };
  add("ICCP", metadata_.Icc);
  add("EXIF", metadata_.Exif);
  add("XMP ", metadata_.Xmp);
  WebPData assembled{nullptr, 0};
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!ok) {
    WebPDataClear(&assembled);
    fail("libwebpmux");
  }
  try {
    WriteFileAtomically(path_, std::span<const std::uint8_t>(assembled.bytes, assembled.size));
  } catch (...) {
    WebPDataClear(&assembled);
    throw;
  }
  WebPDataClear(&assembled);
}

}  // namespace velmora
