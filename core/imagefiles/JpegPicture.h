#pragma once
// A JPEG picture: the compressed bytes of a file, the decoded picture, or
// both, coded by libjpeg (interface version 62) entirely in memory. It is a
// front door to the row streams (JpegRowStreams.h): decoding reads a row
// source's rows over the bytes into memory, encoding writes the picture into
// a row sink that keeps the stream in memory.
//
// Decoding always gives a bottom-up working bitmap without alpha or
// transparent colour, its resolution the file's JFIF density when that is
// in dots per inch or centimetre: 24 bits per pixel for three-component files and for
// four-component (CMYK and YCCK) files, whose inks are converted to red,
// green and blue (CmykColors.h); for
// one-component files 8 bits per pixel with a table of 236 evenly spaced gray
// levels, reached with libjpeg's one-pass quantizer and Floyd–Steinberg
// dithering. Encoding always gives a baseline, three-component YCbCr file with
// the library's default tables scaled by Quality() and the floating-point DCT;
// its chroma is halved both ways (4:2:0) unless full chroma (4:4:4) is asked,
// and its JFIF marker states the picture's resolution (JfifDensity.h), or an
// aspect ratio of 1 × 1 for a picture without one.
//
// Nothing from the file is trusted: libjpeg's errors become ImageFormatError
// (never an exception or a jump through the library's C frames), pictures
// beyond the pixel limit are refused before anything is allocated for them,
// files of several scans whose coefficients would take more memory than the
// limit are refused from their header, and a file whose scans would walk the
// picture too often (many scans, even empty ones) is refused before the scan
// that crosses the bound instead of taking minutes.

#include "core/bitmap/WorkingBitmap.h"
#include "core/imagefiles/PhotoMetadata.h"
#include "core/support/CheckedMath.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velmora {

class JpegPicture {
public:
  /// An empty picture: no compressed data, no bitmap, Quality() 90.
  JpegPicture() = default;

  /// Reads the whole file and its JPEG header; drops any bitmap. An empty file
  /// is taken as it is, without reading a header (decoding it fails later).
  /// Throws ImageIoError when the file cannot be read and ImageFormatError
  /// when its header is not a JPEG header; the object is unchanged then.
  void LoadFromFile(const QString& path);

  /// As LoadFromFile, from bytes already in memory; `name` stands for the file
  /// in error messages.
  void LoadFromData(QByteArray data, const QString& name);

  /// Drops the compressed data and takes an independent copy of `bitmap`,
  /// with its pixel layout and colour table.
  void Assign(const WorkingBitmap& bitmap);
  /// As above, taking the bitmap's storage over instead of copying it.
  void Assign(WorkingBitmap&& bitmap);

  /// The metadata of the loaded file: the first EXIF and the first XMP APP1
  /// marker read with the header, and the ICC profile of its APP2 markers
  /// when they are complete and consistent; or, after Assign, what
  /// SetMetadata gave. Decoding a four-component file drops the profile: it
  /// described the inks, and the picture decoded is red, green and blue.
  const PhotoMetadata& Metadata() const noexcept { return metadata_; }
  /// The metadata that encoding writes, after the JFIF marker: the EXIF
  /// block as an APP1 marker with "Exif\0\0", the XMP packet as an APP1
  /// marker with Adobe's namespace, the profile as numbered APP2 markers of
  /// the ICC convention. A block beyond its PhotoMetadataLimits bound is left
  /// out. Empty metadata write nothing, so the file is byte for byte what it
  /// would be without this call. Applies to the next encoding.
  void SetMetadata(PhotoMetadata metadata);
  /// Colour components of the loaded file (1, 3 or 4 for a file that
  /// decodes), and whether it has Adobe's APP14 marker; 0 and false after Assign.
  int Components() const noexcept { return components_; }
  bool AdobeMarker() const noexcept { return adobeMarker_; }

  /// Encoding quality, 1 to 100 (values outside are clamped); default 90.
  int Quality() const noexcept { return quality_; }
  void SetQuality(int quality) noexcept;

  /// Whether encoding keeps the chroma at full resolution (4:4:4) instead of
  /// the library's default halving in both directions (4:2:0); default false.
  /// Full chroma keeps thin coloured lines (red text on blue) crisp.
  bool FullChroma() const noexcept { return fullChroma_; }
  void SetFullChroma(bool full) noexcept { fullChroma_ = full; }

  /// Encodes the bitmap if there are no compressed data yet, then writes the
  /// compressed data unchanged, atomically. Saving again writes the same
  /// bytes. Throws ImageFormatError when encoding fails (an empty picture, a
  /// side beyond 65500 pixels) and ImageIoError when the file cannot be written.
  void SaveToFile(const QString& path);

  /// Encodes the bitmap into the compressed data unless they exist already.
  /// Errors are as for SaveToFile; `what` names the destination in them.
  void Compress(const QString& what = QString());

  /// The bytes of the file as loaded, or the stream that Compress produced.
  const QByteArray& CompressedData() const noexcept { return data_; }

  /// The decoded picture, made on first need from the compressed data, or
  /// the copy taken by Assign. Throws ImageFormatError naming the file when
  /// the data cannot be decoded; nothing is kept then.
  const WorkingBitmap& Bitmap();
  /// As Bitmap(), handing the picture over; the object keeps only its
  /// compressed data afterwards.
  WorkingBitmap TakeBitmap();
  bool HasBitmap() const noexcept { return hasBitmap_; }

  /// Facts of the loaded header (of the bitmap after Assign): size in pixels,
  /// whether the file's colour space is grayscale, whether it has more than
  /// one scan (progressive or non-interleaved).
  int Width() const noexcept { return width_; }
  int Height() const noexcept { return height_; }
  bool Grayscale() const noexcept { return grayscale_; }
  bool MultiScan() const noexcept { return multiScan_; }

  /// Bytes of the coefficient arrays that decoding the loaded file keeps in
  /// memory: 0 for a file of one scan, the whole picture's coefficients for a
  /// file of several. Known from the header.
  std::uint64_t CoefficientBytes() const noexcept { return coefficientBytes_; }

  /// What the last decoding filled in because the data were short or damaged
  /// (libjpeg only warns about both and goes on). Empty until decoded.
  ReadGaps Gaps() const noexcept { return gaps_; }

  /// The bounds that decoding checks, inclusive. The defaults are the
  /// program-wide ImageLimits, which no setting here can raise; a fuzzer or a
  /// test lowers them to stay within its memory and time.
  struct DecodeLimits {
    std::uint64_t max_incl_pixels = ImageLimits::max_incl_pixels;
    /// Coefficient arrays of a file of several scans; also passed to libjpeg
    /// as its max_memory_to_use, with a margin for its working rows. Unlike
    /// the others this one is a memory budget that a caller may also raise
    /// (PhotoReading::MemoryBudget).
    std::uint64_t max_incl_memory_bytes = ImageLimits::max_incl_jpeg_memory_bytes;
    int max_incl_scans = ImageLimits::max_incl_jpeg_scans;
    /// 8 × 8 blocks walked by all scans together.
    std::uint64_t max_incl_scan_blocks = ImageLimits::max_incl_jpeg_scan_blocks;
  };
  void SetDecodeLimits(const DecodeLimits& limits) noexcept { limits_ = limits; }
  const DecodeLimits& Limits() const noexcept { return limits_; }
  /// Largest picture that decoding accepts, in pixels (see DecodeLimits).
  void SetPixelLimit(std::uint64_t maxInclPixels) noexcept { limits_.max_incl_pixels = maxInclPixels; }
  /// Most scans that decoding reads before refusing the file.
  static constexpr int kMaxInclScans = ImageLimits::max_incl_jpeg_scans;

private:
  void Decode();

  QByteArray data_;
  QString name_;
  WorkingBitmap bitmap_;
  bool hasBitmap_ = false;
  int width_ = 0;
  int height_ = 0;
  bool grayscale_ = false;
  bool multiScan_ = false;
  std::uint64_t coefficientBytes_ = 0;
  int components_ = 0;
  bool adobeMarker_ = false;
  PhotoMetadata metadata_;
  ReadGaps gaps_;
  int quality_ = 90;
  bool fullChroma_ = false;
  DecodeLimits limits_;
};

}  // namespace velmora
