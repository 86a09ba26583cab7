#pragma once
// What the PNG reader and the PNG writer both need to know about the file's
// layout: the signature, the chunk types and their CRC, and how a colour's
// channels sit in its bytes. Internal to core/imagefiles; PngPicture.h is the
// interface.

#include "core/bitmap/WorkingBitmap.h"

#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora::png {

inline constexpr std::array<std::uint8_t, 8> kSignature{137, 80, 78, 71, 13, 10, 26, 10};

constexpr std::uint32_t Tag(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3]));
}
inline constexpr std::uint32_t kIHDR = Tag("IHDR");
inline constexpr std::uint32_t kPLTE = Tag("PLTE");
inline constexpr std::uint32_t kIDAT = Tag("IDAT");
inline constexpr std::uint32_t kIEND = Tag("IEND");
inline constexpr std::uint32_t kTRNS = Tag("tRNS");
inline constexpr std::uint32_t kPHYS = Tag("pHYs");
inline constexpr std::uint32_t kGAMA = Tag("gAMA");
inline constexpr std::uint32_t kICCP = Tag("iCCP");
inline constexpr std::uint32_t kEXIF = Tag("eXIf");
inline constexpr std::uint32_t kITXT = Tag("iTXt");

/// The keyword of the international text chunk that holds an XMP packet.
inline constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

/// The CRC a chunk carries: over its type and its `length` data bytes, which
/// follow the type at `typeAndData`. `length` is below 2^31, as every chunk's.
inline std::uint32_t ChunkCrc(const std::uint8_t* typeAndData, std::size_t length) noexcept {
  return static_cast<std::uint32_t>(crc32(0L, typeAndData, static_cast<uInt>(4 + length)));
}

/// One 8-bit channel of a colour: red at shift 0, green at 8, blue at 16.
inline std::uint8_t Channel(PixelColor c, int shift) noexcept { return static_cast<std::uint8_t>((c >> shift) & 0xFF); }

}  // namespace velmora::png
