/*
 * Decodes a TIFF picture into rows of blue, green, red and, where it has one, alpha bytes, and
 * encodes such rows as a deflate-compressed RGB TIFF, with libtiff doing the coding. Libtiff does
 * its input and output through callbacks, onto a ByteSource when reading and an AtomicFileWriter
 * when writing. The source's constructor checks the directory, sizes the buffers and gathers the
 * metadata; each row then passes through Row, which interleaves tiles and separate planes, and
 * Convert. The sink's constructor sets the tags, WriteRows must then deliver exactly the picture's
 * height, and Finish commits. Exceptions are held inside the callbacks, and a Fail method throws
 * once libtiff has returned.
 */
#include "core/imagefiles/TiffRowStreams.h"

#include "core/imagefiles/CmykColors.h"
#include "core/imagefiles/TiffExif.h"
#include "core/support/CheckedMath.h"
#include "core/support/MemoryBudget.h"
#include "core/support/Errors.h"
#include "core/support/FileIO.h"
#include "core/support/Language.h"

#include <QFile>

#include <tiffio.h>

#include <algorithm>
#include <limits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

namespace velmora {

namespace {

// --- libtiff's messages and input/output ----------------------------------------

// The first error libtiff reports for one file, kept to name the cause;
// warnings are dropped (libtiff warns about harmless things, unknown tags).
struct Messages {
  // Still empty when libtiff fails without a message; both Fail methods then put the library's
  // name in its place.
  QString firstError;
};

// The user pointer is the Messages given to OpenOptions, and libtiff keeps it for the life of the
// handle, so the Messages must outlive the TIFF. Text beyond 511 bytes is cut off by vsnprintf.
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<Messages*>(user);
  if (m->firstError.isEmpty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    m->firstError = module && *module ? QString::fromUtf8(module) + QStringLiteral(": ") + QString::fromUtf8(text)
                                      : QString::fromUtf8(text);
  }
  return 1;  // handled: libtiff's global handler prints nothing
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Opens with our handlers and libtiff's single allocations capped at the
// memory budget, so a hostile directory cannot make it allocate more.
struct OpenOptions {
  // Needed only around the open call: libtiff copies the settings into the handle, so the options
  // may be freed while the TIFF stays open.
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  OpenOptions(Messages& messages, std::uint64_t memoryBudget) {
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
    // tmsize_t is signed, so a budget above its maximum is lowered to that maximum instead of
    // turning negative in the cast.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::uint64_t>(memoryBudget, std::numeric_limits<tmsize_t>::max())));
  }
  ~OpenOptions() { TIFFOpenOptionsFree(options); }
  OpenOptions(const OpenOptions&) = delete;
  OpenOptions& operator=(const OpenOptions&) = delete;
};

// The bytes libtiff reads, and where it reads next.
struct ReadPlace {
  // Not owned: the State that holds this place owns the bytes too.
  ByteSource* bytes = nullptr;
  std::uint64_t at = 0;
};

// Nothing may cross libtiff's frames: a failed read is -1, which it reports.
tmsize_t ReadFile(thandle_t h, void* data, tmsize_t size) {
  auto* place = static_cast<ReadPlace*>(h);
  try {
    // A short read moves the place only by what was got, and a read that throws leaves it where it
    // was.
    const std::size_t got = place->bytes->ReadAt(place->at, {static_cast<std::uint8_t*>(data), static_cast<std::size_t>(size)});
    place->at += got;
    return static_cast<tmsize_t>(got);
  } catch (...) {
    return -1;
  }
}
tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
// Offsets are unsigned, so a sum that does not fit 64 bits gives -1 and leaves the place alone, as
// does a target above INT64_MAX. Seeking past the end is allowed; it is the next read that finds
// nothing there.
toff_t SeekFile(thandle_t h, toff_t offset, int whence) {
  auto* place = static_cast<ReadPlace*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = place->at;
  else if (whence == SEEK_END) base = place->bytes->Size();
  const auto to = CheckedAdd(base, offset);
  if (!to || *to > static_cast<std::uint64_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  place->at = *to;
  return *to;
}
// TIFFClose and TIFFCleanup call this, but the ByteSource and the AtomicFileWriter belong to the
// State objects, which release them themselves.
int CloseNothing(thandle_t) { return 0; }
toff_t FileSize(thandle_t h) { return static_cast<toff_t>(static_cast<ReadPlace*>(h)->bytes->Size()); }
// Zero tells libtiff that mapping is not to be had, so it falls back on the read callback.
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

[[noreturn]] void Refuse(const QString& path, const QString& why) { throw ImageFormatError(path, why); }

// The noun and the sentence around it are each chosen by InLanguage, so both come out in the same
// language.
QString Unsupported(const char* swedishWhat, const char* englishWhat) {
  return InLanguage("TIFF-filens %1 stöds inte", "the TIFF file's %1 is not supported")
      .arg(InLanguage(swedishWhat, englishWhat));
}

// Adding 127 rounds to the nearest value: alpha 128 and colour 201 give (25728 + 127) / 255 = 101,
// where plain division would give 100. With both inputs at most 255 the result never exceeds the
// alpha.
inline std::uint8_t Premultiply(unsigned a, unsigned c) noexcept { return static_cast<std::uint8_t>((a * c + 127) / 255); }

}  // namespace

// --- reading ---------------------------------------------------------------------

struct TiffRowSource::State {
  QString path;
  std::unique_ptr<ByteSource> bytes;
  ReadPlace file;
  Messages messages;
  TIFF* tif = nullptr;

  // Width and height stay 0 when the file lacks their tags, which the constructor then refuses.
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  int colorSamples = 1;
  int alphaSample = -1;          // the sample that is alpha; -1 none
  bool alphaAssociated = false;  // the colours are already multiplied by it
  bool tiled = false;
  std::uint32_t blockWidth = 0, blockRows = 0;  // a tile's size, or the picture's width and a strip's rows
  std::size_t scanline = 0;                     // bytes of one row of interleaved samples

  std::vector<std::uint8_t> rows;  // interleaved rows [rowsFirst, rowsFirst + rowsHeld)
  // No rows held means that nothing is loaded yet, so Row loads a block even for row 0.
  std::uint32_t rowsFirst = 0, rowsHeld = 0;
  std::vector<std::uint8_t> piece;  // one tile or strip as libtiff decodes it
  std::vector<PixelColor> palette;
  std::unique_ptr<CmykToRgb> inks;
  std::vector<std::uint8_t> cmyk, bgr;
  // The next row ReadRows hands out; it only moves forward, so a row cannot be read twice.
  std::uint32_t next = 0;

  ~State() {
    // Runs before the members are destroyed, so the bytes, the read place and the messages still
    // exist while libtiff closes.
    if (tif) TIFFClose(tif);
  }

  [[noreturn]] void Fail() const {
    const QString why = messages.firstError.isEmpty() ? QStringLiteral("libtiff") : messages.firstError;
    Refuse(path, InLanguage("är ingen läsbar TIFF-fil (%1)", "is not a readable TIFF file (%1)").arg(why));
  }

  // Libtiff's scanline reading cannot take tiles and gives one plane at a time, so it yields whole
  // pixels only for interleaved strips or a single sample. Everything else goes through LoadBlock.
  bool Streams() const { return !tiled && (planar == PLANARCONFIG_CONTIG || samples == 1); }

  // The interleaved samples of row y, rows asked for in order.
  const std::uint8_t* Row(std::uint32_t y) {
    if (Streams()) {
      if (TIFFReadScanline(tif, rows.data(), y, 0) < 0) Fail();
      return rows.data();
    }
    // Rounds down to the start of the block: with 64 rows a block, row 70 loads rows 64 to 127.
    // Only the upper end of the held rows is tested, so the rows must come in ascending order.
    if (y >= rowsFirst + rowsHeld || rowsHeld == 0) LoadBlock(y - y % blockRows);
    return rows.data() + static_cast<std::size_t>(y - rowsFirst) * scanline;
  }

  // Rows [first, first + blockRows) from a row of tiles or one strip of each
  // plane, interleaved into `rows`.
  void LoadBlock(std::uint32_t first) {
    rowsFirst = first;
    // The last block may be cut short: with a height of 100 and blocks of 64, the block from row
    // 64 holds 36 rows.
    rowsHeld = std::min(blockRows, height - first);
    std::fill(rows.begin(), rows.end(), std::uint8_t{0});
    const int planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
    // The stride within a decoded piece. A tile's row keeps its full width even where it hangs
    // over the picture's right edge, and with separate planes both sizes are those of one plane.
    const std::size_t pieceRowBytes = tiled ? static_cast<std::size_t>(TIFFTileRowSize(tif)) : static_cast<std::size_t>(TIFFScanlineSize(tif));
    const std::size_t pixelBits = static_cast<std::size_t>(bits) * (planes == 1 ? samples : 1);
    for (int s = 0; s < planes; ++s) {
      // For strips blockWidth is the picture's width, so this loop runs once; for tiles it walks
      // across the row of tiles.
      for (std::uint32_t x = 0; x < width; x += blockWidth) {
        std::fill(piece.begin(), piece.end(), std::uint8_t{0});  // a short piece reads as zeros
        const tmsize_t got =
            tiled ? TIFFReadTile(tif, piece.data(), x, first, 0, static_cast<std::uint16_t>(s))
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, first, static_cast<std::uint16_t>(s)), piece.data(),
                                         static_cast<tmsize_t>(piece.size()));
        if (got < 0) Fail();
        // Leaves out a tile's padding: for a width of 100 and tiles of 64, the second tile gives
        // 36 columns.
        const std::uint32_t columns = std::min(blockWidth, width - x);
        for (std::uint32_t r = 0; r < rowsHeld; ++r) {
          const std::uint8_t* in = piece.data() + r * pieceRowBytes;
          std::uint8_t* out = rows.data() + r * scanline;
          // The piece holds whole pixels, copied as bytes: a tile at x = 64 with 24 bits a pixel
          // starts at byte 192. The byte count is rounded up for the right edge, so 36 columns of
          // 1 bit take 5 bytes.
          if (planes == 1) {
            // A tile's width is a multiple of 16, so its columns start on a byte.
            std::memcpy(out + x * pixelBits / 8, in, (columns * pixelBits + 7) / 8);
          } else {
            // Several planes get here only with 8 or 16 bits, since the constructor refuses
            // smaller samples in pixels of more than one. Each sample goes to its slot in the
            // pixel: plane 2 of pixel 5 in an 8-bit RGB picture lands at byte 5 * 3 + 2 = 17.
            const std::size_t sampleBytes = bits / 8u;
            for (std::uint32_t c = 0; c < columns; ++c)
              std::memcpy(out + ((x + c) * samples + static_cast<std::size_t>(s)) * sampleBytes, in + c * sampleBytes,
                          sampleBytes);
          }
        }
      }
    }
  }

  // Sample `s` of pixel x of an interleaved row, scaled to 8 bits (palette
  // indexes stay indexes).
  unsigned Sample(const std::uint8_t* row, std::uint32_t x, int s, bool scale = true) const {
    const std::size_t i = static_cast<std::size_t>(x) * samples + static_cast<std::size_t>(s);
    switch (bits) {
      case 8: return row[i];
      case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);  // libtiff gives samples in the machine's order
        // Keeps the high byte, so 0x1234 becomes 0x12.
        return v >> 8u;
      }
      default: {
        // Samples of 1, 2 or 4 bits are packed from the high bit down. With 4 bits, pixel 3 starts
        // at bit 12, which is byte 1 with a shift of 0, its low half. Scaling multiplies by 255,
        // 85 or 17, all exact, so the largest sample becomes 255.
        const std::size_t bit = i * bits;
        const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        return scale ? v * (255u / ((1u << bits) - 1)) : v;
      }
    }
  }

  // Turns one interleaved row into 3 bytes a pixel, or 4 with alpha, in the order blue, green,
  // red, alpha. The step must agree with the 24 or 32 bits the constructor puts in the layout.
  void Convert(const std::uint8_t* in, std::uint8_t* out) {
    const bool withAlpha = alphaSample >= 0;
    const std::size_t step = withAlpha ? 4 : 3;
    // Inks are converted a whole row at a time before the pixel loop, which then only picks up the
    // results. An alpha sample after the four inks is left out here and read separately below.
    if (photometric == PHOTOMETRIC_SEPARATED) {
      for (std::uint32_t x = 0; x < width; ++x)
        for (int s = 0; s < 4; ++s) cmyk[4 * x + static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(Sample(in, x, s));
      inks->Convert(cmyk.data(), bgr.data(), width);
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = out + step * x;
      unsigned r, g, b;
      switch (photometric) {
        case PHOTOMETRIC_MINISWHITE: r = g = b = 255 - Sample(in, x, 0); break;
        case PHOTOMETRIC_MINISBLACK: r = g = b = Sample(in, x, 0); break;
        case PHOTOMETRIC_PALETTE: {
          // The index is taken unscaled and has at most `bits` bits, and the palette has 1 << bits
          // entries, so the lookup stays within it.
          const PixelColor c = palette[Sample(in, x, 0, false)];
          r = c & 0xFFu, g = (c >> 8) & 0xFFu, b = (c >> 16) & 0xFFu;
          break;
        }
        case PHOTOMETRIC_SEPARATED: b = bgr[3 * x], g = bgr[3 * x + 1], r = bgr[3 * x + 2]; break;
        default: r = Sample(in, x, 0), g = Sample(in, x, 1), b = Sample(in, x, 2); break;
      }
      if (withAlpha) {
        const unsigned a = Sample(in, x, alphaSample);
        // Separate alpha is multiplied in here, because the layout promises premultiplied colours;
        // associated colours already are.
        if (!alphaAssociated) r = Premultiply(a, r), g = Premultiply(a, g), b = Premultiply(a, b);
        // Associated colours above their alpha are damaged; keep them within it.
        p[0] = static_cast<std::uint8_t>(std::min(b, a));
        p[1] = static_cast<std::uint8_t>(std::min(g, a));
        p[2] = static_cast<std::uint8_t>(std::min(r, a));
        p[3] = static_cast<std::uint8_t>(a);
      } else {
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
      }
    }
  }
};

TiffRowSource::TiffRowSource(const QString& path, std::uint64_t memoryBudget)
    : TiffRowSource(OpenFileBytes(path), memoryBudget) {}

TiffRowSource::TiffRowSource(std::unique_ptr<ByteSource> bytes, std::uint64_t memoryBudget)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  // Taken before the move below, which leaves the parameter empty.
  const QString path = bytes->Name();
  s.path = path;
  s.bytes = std::move(bytes);
  s.file.bytes = s.bytes.get();
  {
    // Accepts classic and BigTIFF signatures in both byte orders, and refuses a file shorter than
    // four bytes before libtiff sees it.
    std::uint8_t magic[4] = {};
    if (s.bytes->ReadAt(0, magic) != 4 || !((std::memcmp(magic, "II*\0", 4) == 0) || std::memcmp(magic, "MM\0*", 4) == 0 ||
                                            std::memcmp(magic, "II+\0", 4) == 0 || std::memcmp(magic, "MM\0+", 4) == 0))
      Refuse(path, InLanguage("är ingen TIFF-fil (signaturen är fel)", "is not a TIFF file (the signature is wrong)"));
  }
  OpenOptions options(s.messages, memoryBudget);
  // "m": no memory mapping, every read goes through the file and is bounded by it.
  s.tif = TIFFClientOpenExt(QFile::encodeName(path).constData(), "rm", &s.file, ReadFile, NoWrite, SeekFile, CloseNothing,
                            FileSize, NoMap, NoUnmap, options.options);
  if (!s.tif) s.Fail();
  TIFF* tif = s.tif;

  // TIFFGetField leaves its variable untouched when the tag is absent, so the values set
  // beforehand stand; the Defaulted form fills in the format's own default.
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &s.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &s.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &s.photometric))
    s.photometric = s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (s.width == 0 || s.height == 0)
    Refuse(path, InLanguage("TIFF-filens bild saknar bredd eller höjd", "the TIFF file's picture has no width or height"));
  // The pixel count and the width are bounded before any buffer is sized from them.
  const auto pixels = CheckedMul(s.width, s.height);
  if (!pixels || *pixels > ImageLimits::max_incl_streamed_pixels || s.width > 65535)
    Refuse(path, InLanguage("en bild på %1 × %2 pixlar är större än programmet tar emot",
                            "picture of %1 × %2 pixels is larger than this program accepts")
                     .arg(s.width)
                     .arg(s.height));
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID)
    Refuse(path, Unsupported("provformat (flyttal eller tecken)", "sample format (floating point or signed)"));
  if (s.bits != 1 && s.bits != 2 && s.bits != 4 && s.bits != 8 && s.bits != 16)
    Refuse(path, Unsupported("antal bitar per prov", "number of bits per sample"));

  // The colour samples each kind needs; what follows them may be alpha.
  switch (s.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: s.colorSamples = 1; break;
    case PHOTOMETRIC_PALETTE:
      s.colorSamples = 1;
      // Sample keeps only the high byte of a 16-bit sample, which would not serve as a palette
      // index.
      if (s.bits > 8) Refuse(path, Unsupported("palett med 16 bitar", "16-bit palette"));
      break;
    case PHOTOMETRIC_RGB: s.colorSamples = 3; break;
    case PHOTOMETRIC_YCBCR:
      // Stored as JPEG, libjpeg gives red, green and blue; other YCbCr
      // storage (subsampled raw samples) is rare and not taken.
      if (compression != COMPRESSION_JPEG) Refuse(path, Unsupported("YCbCr-lagring", "YCbCr storage"));
      // Must come before any scanline, strip or tile size is asked for, since it changes how large
      // libtiff's decoded pieces are. The photometric kept in the State is changed as well, so
      // Convert treats the samples as plain RGB.
      TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      s.photometric = PHOTOMETRIC_RGB;
      s.colorSamples = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkSet = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);
      if (inkSet != INKSET_CMYK) Refuse(path, Unsupported("färguppsättning", "ink set"));
      s.colorSamples = 4;
      break;
    }
    default: Refuse(path, Unsupported("färgrymd", "colour space"));
  }
  // Too few samples would make Convert read colours from the neighbouring pixel. Below 8 bits only
  // a single sample is taken, so such pictures never have alpha.
  if (s.samples < s.colorSamples || (s.bits < 8 && s.samples != 1))
    Refuse(path, Unsupported("antal prov per pixel", "number of samples per pixel"));
  // Only the first extra sample can be alpha, and only when the file declares it so. Others are
  // stepped over: in RGB with five samples, sample 3 may be alpha and sample 4 is ignored.
  if (s.samples > s.colorSamples) {
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
      s.alphaSample = s.colorSamples;
      s.alphaAssociated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  if (s.planar == PLANARCONFIG_SEPARATE && s.samples > 1 && s.bits < 8)
    Refuse(path, Unsupported("uppdelning i plan", "planar layout"));

  s.tiled = TIFFIsTiled(tif) != 0;
  if (s.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &s.blockWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &s.blockRows);
    // LoadBlock copies tiles by whole bytes, which needs a width that is a multiple of 16, and a
    // zero size would stall its loop or divide by zero in Row.
    if (s.blockWidth == 0 || s.blockRows == 0 || s.blockWidth % 16 != 0) s.Fail();
  } else {
    s.blockWidth = s.width;
    // A file without this tag gets libtiff's default, a huge number meaning one strip for the
    // whole picture, so it is brought down to the height. The lower bound of 1 keeps Row from
    // dividing by zero.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &s.blockRows);
    s.blockRows = std::clamp<std::uint32_t>(s.blockRows, 1, s.height);
  }

  // Every buffer is sized from the directory and checked before it exists.
  const auto scanBits = CheckedMul(std::uint64_t{s.width} * s.samples, s.bits);
  if (!scanBits) s.Fail();
  // Rounds a row up to whole bytes: 10 pixels of 1 bit take 2 bytes.
  s.scanline = static_cast<std::size_t>((*scanBits + 7) / 8);
  const tmsize_t libScanline = TIFFScanlineSize(tif);
  if (libScanline <= 0) s.Fail();
  if (s.Streams()) {
    // Libtiff writes as many bytes as its own scanline size says and Convert reads as many as
    // ours, so the buffer fits the larger.
    s.rows.resize(std::max(s.scanline, static_cast<std::size_t>(libScanline)));
  } else {
    const tmsize_t pieceBytes = s.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (pieceBytes <= 0) s.Fail();
    // Rows below the picture are not held: tiles of 256 rows over a height of 100 need room for
    // 100.
    const std::uint64_t heldRows = std::min(s.blockRows, s.height);
    // The held rows and the decoded piece are counted together against the budget, before either
    // is allocated.
    CheckHeldPicture(path, s.width, s.height,
                     SaturatingAdd(HeldPictureBytes(s.scanline, heldRows, 8), static_cast<std::uint64_t>(pieceBytes)),
                     memoryBudget);
    s.rows.resize(s.scanline * heldRows);
    s.piece.resize(static_cast<std::size_t>(pieceBytes));
  }

  if (s.photometric == PHOTOMETRIC_PALETTE) {
    std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
      Refuse(path, InLanguage("TIFF-filens palett saknas", "the TIFF file's palette is missing"));
    const std::size_t entries = std::size_t{1} << s.bits;
    // Some old writers stored 8-bit entries in the 16-bit table.
    bool eightBit = true;
    for (std::size_t i = 0; i < entries; ++i)
      if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    // Full 16-bit entries keep their high byte, so 65535 becomes 255. A table with no entry above
    // 255 is taken as 8-bit and used as it stands. One larger value in the entries used settles it
    // for the whole table.
    const unsigned shift = eightBit ? 0 : 8;
    s.palette.resize(entries);
    for (std::size_t i = 0; i < entries; ++i) s.palette[i] = MakeColor(red[i] >> shift, green[i] >> shift, blue[i] >> shift);
  }

  std::uint32_t iccBytes = 0;
  void* icc = nullptr;
  QByteArray profile;
  // A profile above the limit is left out and the picture is still read. The bytes are copied, as
  // libtiff owns the memory behind the pointer.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes > 0 &&
      iccBytes <= static_cast<std::uint32_t>(PhotoMetadataLimits::max_incl_icc_bytes))
    profile = QByteArray(static_cast<const char*>(icc), static_cast<qsizetype>(iccBytes));
  if (s.photometric == PHOTOMETRIC_SEPARATED) {
    // The profile describes the inks, so it goes to the conversion and not into the metadata: the
    // rows handed out are no longer CMYK.
    s.inks = std::make_unique<CmykToRgb>(profile, false);
    s.cmyk.resize(4 * std::size_t{s.width});
    s.bgr.resize(3 * std::size_t{s.width});
  } else {
    metadata_.Icc = profile;
  }
  std::uint32_t xmpBytes = 0;
  void* xmp = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &xmpBytes, &xmp) && xmp && xmpBytes > 0 &&
      xmpBytes <= static_cast<std::uint32_t>(PhotoMetadataLimits::max_incl_xmp_bytes))
    metadata_.Xmp = QByteArray(static_cast<const char*>(xmp), static_cast<qsizetype>(xmpBytes));
  // The camera's data: the directory's own descriptive tags and the EXIF and
  // GPS directories it points to, gathered into a block as other kinds hold
  // it. A BigTIFF file's directories are laid out otherwise and not read.
  if (!TIFFIsBigTIFF(tif)) metadata_.Exif = ExifFromTiff(*s.bytes, TIFFCurrentDirOffset(tif));
  // Only recorded for the caller: the rows are handed out in the order they are stored, not
  // turned.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  orientation_ = OrientationFromTag(orientation);
  // Zero means that more directories follow the current one, and those pictures are not read.
  gaps_.FirstPictureOnly = TIFFLastDirectory(tif) == 0;

  format_.Layout = RowLayout(static_cast<int>(s.width), s.alphaSample >= 0 ? 32 : 24, path);
  format_.Layout.PremultipliedAlpha = s.alphaSample >= 0;
  float xres = 0, yres = 0;
  std::uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres) &&
      unit != RESUNIT_NONE) {
    // Both units become pixels per metre: 300 per inch is 300 / 0.0254, rounded to 11811, and
    // 118.11 per centimetre gives the same.
    const double perMeter = unit == RESUNIT_CENTIMETER ? 100.0 : 1.0 / 0.0254;
    const auto toPels = [&](float r) {
      const double v = std::round(static_cast<double>(r) * perMeter);
      // Infinite, NaN, zero, negative or too large values give 0, since converting them to a
      // 32-bit integer would be undefined or meaningless.
      return std::isfinite(v) && v > 0 && v <= 2147483647.0 ? static_cast<std::int32_t>(v) : 0;
    };
    format_.Layout.XPelsPerMeter = toPels(xres);
    format_.Layout.YPelsPerMeter = toPels(yres);
  }
  format_.Height = static_cast<int>(s.height);
}

TiffRowSource::~TiffRowSource() = default;

// Fills the first `count` rows of the band and moves on by as many. The check keeps Row from being
// asked for a row below the picture, where LoadBlock's `height - first` could wrap around.
void TiffRowSource::ReadRows(WorkingBitmap& band, int count) {
  State& s = *state_;
  if (count < 1 || count > band.Height() || s.next + static_cast<std::uint32_t>(count) > s.height ||
      band.Width() != format_.Width())
    throw InternalError("TiffRowSource::ReadRows: rows asked for that the picture does not have");
  for (int r = 0; r < count; ++r) s.Convert(s.Row(s.next++), band.ScanLine(r));
}

// --- writing ---------------------------------------------------------------------

struct TiffRowSink::State {
  QString path;
  AtomicFileWriter out;
  Messages messages;
  TIFF* tif = nullptr;
  std::uint64_t position = 0;   // where libtiff writes next
  std::uint64_t appended = 0;   // bytes written so far, in order
  std::exception_ptr failure;   // what writing threw, kept out of libtiff's frames
  int width = 0, height = 0, written = 0;
  std::vector<std::uint8_t> rgb;

  explicit State(const QString& p) : path(p), out(p) {}
  ~State() {
    if (tif) TIFFCleanup(tif);  // frees without writing anything more
  }

  // What the writer threw comes first, as it names the real cause; libtiff itself only learns that
  // a write returned -1.
  [[noreturn]] void Fail() {
    if (failure) std::rethrow_exception(failure);
    throw ImageIoError(path, InLanguage("kan inte skrivas (%1)", "cannot be written (%1)")
                                 .arg(messages.firstError.isEmpty() ? QStringLiteral("libtiff") : messages.firstError));
  }

  // Splits a write between bytes already in the file and new ones at its end. With 100 bytes
  // appended and the position at 90, 30 bytes become 10 written over at 90 and 20 appended, and
  // both counters end at 120. Libtiff needs the overwriting to go back to the header and fill in
  // where the directory lies.
  tmsize_t Put(const std::uint8_t* data, std::uint64_t size) {
    try {
      if (position > appended) {  // a gap before the bytes: zeros
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(position - appended));
        out.Write(zeros);
        appended = position;
      }
      std::uint64_t inside = position < appended ? std::min(size, appended - position) : 0;
      if (inside > 0) out.WriteAt(position, {data, static_cast<std::size_t>(inside)});
      if (size > inside) out.Write({data + inside, static_cast<std::size_t>(size - inside)});
      position += size;
      appended = std::max(appended, position);
      return static_cast<tmsize_t>(size);
    } catch (...) {
      // Keeps the first failure; later ones may only follow from it.
      if (!failure) failure = std::current_exception();
      return -1;
    }
  }

  static tmsize_t Read(thandle_t, void*, tmsize_t) { return -1; }
  static tmsize_t Write(thandle_t h, void* data, tmsize_t size) {
    // A negative size is refused before the cast, which would make it enormous.
    return size < 0 ? -1 : static_cast<State*>(h)->Put(static_cast<const std::uint8_t*>(data), static_cast<std::uint64_t>(size));
  }
  static toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* s = static_cast<State*>(h);
    const std::uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->appended : 0;
    const auto to = CheckedAdd(base, offset);
    if (!to) return static_cast<toff_t>(-1);
    // Seeking past the end writes nothing yet; Put fills the gap with zeros if bytes follow there.
    s->position = *to;
    return *to;
  }
  static toff_t Size(thandle_t h) { return static_cast<State*>(h)->appended; }
};

TiffRowSink::TiffRowSink(const RowFormat& format, const QString& path, const PhotoMetadata& metadata) {
  // Checked before the State is made, so an empty picture never gets as far as constructing the
  // writer.
  if (format.Width() < 1 || format.Height < 1)
    throw ImageFormatError(path, InLanguage("en tom bild kan inte bli en TIFF-fil", "an empty picture cannot be a TIFF file"));
  state_ = std::make_unique<State>(path);
  State& s = *state_;
  s.width = format.Width();
  s.height = format.Height;
  s.rgb.resize(3 * static_cast<std::size_t>(s.width));
  // libtiff holds a strip of rows at a time here; the default budget is
  // far beyond any that this writer makes.
  OpenOptions options(s.messages, ImageLimits::default_memory_budget_bytes);
  // More than 4 GiB of pixels needs BigTIFF; libtiff chooses nothing itself.
  const bool big = std::uint64_t{3} * static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height) >
                   (std::uint64_t{4} << 30) - (std::uint64_t{64} << 20);
  // The file takes the EXIF block's byte order, so the block's directories
  // go in as they are; a BigTIFF file's directories are laid out otherwise
  // and take only the tags of the picture's own.
  const ExifForTiff exif = ExifIntoTiff(metadata.Exif);
  // The 8 asks for BigTIFF, and b or l sets the byte order. The size is judged uncompressed, with
  // 64 MiB kept free below 4 GiB: 30000 × 40000 pixels are 3.6 billion bytes and stay classic,
  // while 40000 × 40000 are 4.8 billion and do not.
  const char* mode = big ? (exif.BigEndian ? "w8b" : "w8l") : (exif.BigEndian ? "wb" : "wl");
  s.tif = TIFFClientOpenExt(QFile::encodeName(path).constData(), mode, &s, State::Read, State::Write, State::Seek,
                            CloseNothing, State::Size, NoMap, NoUnmap, options.options);
  if (!s.tif) s.Fail();
  TIFF* tif = s.tif;
  // Right after the header: its bytes at the offsets they were laid out for.
  if (!big && !exif.Body.isEmpty() && s.appended == 8 && !s.failure) {
    // Goes in before any pixels, so the strips, which libtiff appends at the end of the file, land
    // behind the block and do not disturb its offsets.
    s.position = 8;
    if (s.Put(reinterpret_cast<const std::uint8_t*>(exif.Body.constData()), static_cast<std::uint64_t>(exif.Body.size())) < 0)
      s.Fail();
    // TIFFSetField is variadic and reads a 64-bit offset for these tags, also in a classic file,
    // so the 32-bit offset must be widened explicitly.
    if (exif.ExifDirectory != 0) TIFFSetField(tif, TIFFTAG_EXIFIFD, std::uint64_t{exif.ExifDirectory});
    if (exif.GpsDirectory != 0) TIFFSetField(tif, TIFFTAG_GPSIFD, std::uint64_t{exif.GpsDirectory});
  }
  // Libtiff reads up to the terminating NUL, which QByteArray keeps after its data. These tags
  // also go into a BigTIFF file.
  for (const auto& [tag, text] : exif.Texts) TIFFSetField(tif, tag, text.constData());
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(s.width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(s.height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The orientation the EXIF block states is the file's own: one tag, never two.
  TIFFSetField(tif, TIFFTAG_ORIENTATION, exif.Orientation != 0 ? exif.Orientation : ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  // The predictor tag belongs to the codec, so it can only be set once the compression is chosen.
  TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  // Zero leaves the choice to libtiff, which works it out from the row size; the width, bits and
  // samples must therefore be set already.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  const PixelLayout& p = format.Layout;
  // Pixels per metre become pixels per centimetre, so 11811 is stored as 118.11. Without both
  // values no resolution is written.
  if (p.XPelsPerMeter > 0 && p.YPelsPerMeter > 0) {
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(p.XPelsPerMeter) / 100.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(p.YPelsPerMeter) / 100.0f);
  }
  if (!metadata.Icc.isEmpty())
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(metadata.Icc.size()), metadata.Icc.constData());
  if (!metadata.Xmp.isEmpty())
    TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<std::uint32_t>(metadata.Xmp.size()), metadata.Xmp.constData());
}

TiffRowSink::~TiffRowSink() = default;

// Rows are appended from `written` on, so bands must come from the top down. Each row is repacked
// into `rgb` as red, green, blue; alpha is not stored.
void TiffRowSink::WriteRows(WorkingBitmap& band, int count) {
  State& s = *state_;
  if (count < 1 || count > band.Height() || s.written + count > s.height || band.Width() != s.width)
    throw InternalError("TiffRowSink::WriteRows: rows beyond the picture");
  const int bits = band.BitsPerPixel();
  // Plain 24- and 32-bit rows are known to hold blue, green, red and can be swapped directly;
  // other depths and masked layouts go through GetPixel, whose colour has red in its low byte.
  const bool plain = (bits == 24 || bits == 32) && !band.Masks();
  for (int r = 0; r < count; ++r) {
    const std::uint8_t* in = band.ScanLine(r);
    std::uint8_t* o = s.rgb.data();
    if (plain) {
      const std::size_t step = bits / 8u;
      for (int x = 0; x < s.width; ++x, in += step, o += 3) o[0] = in[2], o[1] = in[1], o[2] = in[0];
    } else {
      for (int x = 0; x < s.width; ++x, o += 3) {
        const PixelColor c = band.GetPixel(x, r);
        o[0] = static_cast<std::uint8_t>(c), o[1] = static_cast<std::uint8_t>(c >> 8), o[2] = static_cast<std::uint8_t>(c >> 16);
      }
    }
    // Encoding with the predictor may change the buffer in place, which is why libtiff gets `rgb`,
    // refilled for each row, and not the caller's band.
    if (TIFFWriteScanline(s.tif, s.rgb.data(), static_cast<std::uint32_t>(s.written), 0) < 0) s.Fail();
    ++s.written;
  }
}

// Call once, after the last row. A throw at any step before the end leaves the writer uncommitted.
void TiffRowSink::Finish() {
  State& s = *state_;
  if (s.written != s.height) throw InternalError("TiffRowSink::Finish: rows missing");
  // Writes out the last strip and then the directory. The stored failure is checked as well as the
  // result, in case libtiff carried on after a failed write.
  if (!TIFFWriteDirectory(s.tif) || s.failure) s.Fail();
  TIFFFlush(s.tif);
  if (s.failure) s.Fail();
  // The handle is cleared so that the State's destructor does not free it a second time.
  TIFFCleanup(s.tif);
  s.tif = nullptr;
  // Last, once libtiff has nothing more to write and no write has failed.
  s.out.Commit();
}

}  // namespace velmora
