#pragma once
// Small helpers shared by the core tests.

#include "core/bitmap/WorkingBitmap.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

namespace velmora::test {

/// Path of a file under tests/data.
inline QString DataFile(const QString& relative) {
  return QStringLiteral(VELMORA_TEST_DATA) + QLatin1Char('/') + relative;
}

/// A 24-bit picture filled with one colour.
inline WorkingBitmap Uniform24(int w, int h, PixelColor c) {
  WorkingBitmap b;
  b.Create(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixel(x, y, c);
  return b;
}

inline int R(PixelColor c) { return static_cast<int>(c & 0xFF); }
inline int G(PixelColor c) { return static_cast<int>((c >> 8) & 0xFF); }
inline int B(PixelColor c) { return static_cast<int>((c >> 16) & 0xFF); }
inline PixelColor Gray(int v) { return MakeColor(v, v, v); }

}  // namespace velmora::test
