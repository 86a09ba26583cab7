# The libraries for photo metadata: libexif reads and rewrites EXIF blocks,
# LittleCMS 2 reads ICC profiles and converts CMYK through them. Neither
# ships a CMake package on Debian; both ship pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
# The libraries of the formats that phones, browsers and scanners write:
# libheif (HEIC and AVIF, with its HEVC and AV1 decoders), libwebp with its
# demuxer (animations) and muxer (metadata chunks), and libtiff.
pkg_check_modules(LIBHEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(LIBWEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
