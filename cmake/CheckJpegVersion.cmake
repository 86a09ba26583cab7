# The JPEG code drives libjpeg exactly at interface version 62; another
# interface version changes defaults and structure layouts, so refuse it early.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_INCLUDES ${JPEG_INCLUDE_DIRS})
check_cxx_source_compiles([=[
#include <cstdio>
#include <jpeglib.h>
static_assert(JPEG_LIB_VERSION == 62, "libjpeg interface version 62 required");
int main() { return 0; }
]=] VELMORA_JPEG_IS_62)
unset(CMAKE_REQUIRED_INCLUDES)
if(NOT VELMORA_JPEG_IS_62)
  message(FATAL_ERROR "libjpeg with interface version 62 is required (Debian: libjpeg62-turbo-dev).")
endif()
