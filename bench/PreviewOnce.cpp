// The preview's reading of one picture file, once, as the preview window's
// worker does it for a 1920 × 1080 screen and a 1280 × 720 box: the reduced
// picture and the corners read from the file (a JPEG in two passes), then the
// framed picture and the lit corner drawn. For measuring what a run holds:
//
//   /usr/bin/time -v preview-once photo.png     (Maximum resident set size)

#include "core/job/PreviewPictures.h"

#include <QString>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  using namespace velmora;
  if (argc != 2) {
    std::fprintf(stderr, "usage: preview-once PICTURE\n");
    return 2;
  }
  try {
    const QString path = QString::fromLocal8Bit(argv[1]);
    PreviewSource source = LoadPreviewSource(path, {1920, 1080});
    if (!source.HasCorners()) LoadPreviewCorners(source, path);
    const FrameSettings settings;
    if (!FrameFits(source.FileSize.width(), source.FileSize.height(), settings)) {
      std::printf("too small for the frame\n");
      return 3;
    }
    const WorkingBitmap shown = RenderPreviewPicture(source, settings, {1280, 720});
    const WorkingBitmap corner = RenderPreviewCorner(source, settings);
    std::printf("%d x %d shown at %d x %d, corner %d x %d\n", source.FileSize.width(), source.FileSize.height(),
                shown.Width(), shown.Height(), corner.Width(), corner.Height());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
