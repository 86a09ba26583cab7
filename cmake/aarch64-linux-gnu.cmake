# Cross-building for 64-bit ARM Linux on a Debian machine with the arm64
# packages installed beside the native ones (multiarch): the libraries and
# their CMake and pkg-config files live under /usr/lib/aarch64-linux-gnu,
# Qt's host programs are the native ones, and qemu-user runs what is built
# (tests and their discovery included). scripts/cross-aarch64.sh installs all
# of it and drives the build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Programs (moc, pkg-config) come from the build machine; libraries, headers
# and packages only from the arm64 directories that multiarch adds.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(QT_HOST_PATH "/usr")
set(QT_HOST_PATH_CMAKE_DIR "/usr/lib/x86_64-linux-gnu/cmake")

find_program(VELMORA_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${VELMORA_QEMU_AARCH64}")
