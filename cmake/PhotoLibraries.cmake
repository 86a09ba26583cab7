# The libraries for photo metadata: libexif reads and rewrites EXIF blocks,
# LittleCMS 2 reads ICC profiles and converts CMYK through them. Neither
# ships a CMake package on Debian; both ship pkg-config files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBEXIF REQUIRED IMPORTED_TARGET libexif)
pkg_check_modules(LCMS2 REQUIRED IMPORTED_TARGET lcms2)
