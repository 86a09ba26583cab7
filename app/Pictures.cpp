/*
 * Builds the button pictures and the application icon in code, with no image files to load. The
 * button pictures are grids of characters that FromRows turns into indexed images, and ButtonIcon
 * makes the background of such an image transparent. The application icon is painted with
 * proportions worked out from the requested size, so 16, 32 and 48 pixels are drawn separately
 * instead of being scaled from one image. Both ways take their colours from kPalette.
 */
#include "app/Pictures.h"

#include <QPainter>
#include <QPixmap>

namespace velmora {
namespace {

// The sixteen colours of the classic 4-bit palette.
enum Pal : int { Black, Maroon, Green, Olive, Navy, Purple, Teal, Silver, Gray, Red, Lime, Yellow, Blue, Fuchsia, Aqua, White };
// Indexed by Pal, so the two lists must keep the same order: Fuchsia is 13 and kPalette[13] is
// 0xFFFF00FF.
const QRgb kPalette[16] = {0xFF000000, 0xFF800000, 0xFF008000, 0xFF808000, 0xFF000080, 0xFF800080,
                           0xFF008080, 0xFFC0C0C0, 0xFF808080, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                           0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};

QImage FromRows(const char* const rows[16]) {
  // One character per pixel: '.' fuchsia, 'k' black, 'y' yellow, 'o' olive,
  // 'g' lime green, 'd' dark green, 'w' white.
  QImage image(16, 16, QImage::Format_Indexed8);
  // The colour table must be in place before the first setPixel: in an indexed image the value is
  // a table index, and Qt rejects an index outside the table.
  QList<QRgb> table(kPalette, kPalette + 16);
  image.setColorTable(table);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // A character without a case of its own stays fuchsia, so a mistyped one becomes background.
      // Each row must hold at least 16 characters, since x runs to 15 unchecked.
      int c = Fuchsia;
      switch (rows[y][x]) {
        case 'k': c = Black; break;
        case 'y': c = Yellow; break;
        case 'o': c = Olive; break;
        case 'g': c = Lime; break;
        case 'd': c = Green; break;
        case 'w': c = White; break;
        default: break;
      }
      image.setPixel(x, y, static_cast<uint>(c));
    }
  return image;
}

}  // namespace

QImage OpenFolderPicture() {
  static const char* const rows[16] = {
      "................",
      "................",
      "................",
      ".kkkk...........",
      "kywyyk..........",
      "kyyyyykkkkkk....",
      "kyykkkkkkkkkkk..",
      "kyykooooooooook.",
      "kykooooooooook..",
      "kykoooooooooook.",
      "kkoooooooooook..",
      "kkooooooooooook.",
      "kooooooooooook..",
      "kkkkkkkkkkkkk...",
      "................",
      "................",
  };
  return FromRows(rows);
}

QImage CheckMarkPicture() {
  static const char* const rows[16] = {
      "................",
      "............kk..",
      "...........kggk.",
      "..........kgggk.",
      ".........kgggk..",
      "........kgggk...",
      ".kk....kgggk....",
      "kggk..kgggk.....",
      "kgggkkgggk......",
      ".kgggggggk......",
      "..kgggggk.......",
      "...kgggk........",
      "....kgk.........",
      ".....k..........",
      "................",
      "................",
  };
  return FromRows(rows);
}

QIcon ButtonIcon(const QImage& picture) {
  // Both 16 × 16 grids have '.' at (0, 15), so fuchsia is picked here. Every pixel of that colour
  // is cleared, inside the outline as well, so a picture must not use its background colour for a
  // visible part.
  const QRgb transparent = picture.pixel(0, picture.height() - 1);
  QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(argb.scanLine(y));
    for (int x = 0; x < argb.width(); ++x)
      if (row[x] == transparent) row[x] = 0;
  }
  return QIcon(QPixmap::fromImage(argb));
}

QImage ApplicationIconImage(int size) {
  // A small landscape inside a bevelled frame: light top and left edges,
  // dark bottom and right edges, a black line around it.
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // Whole-number division gives a band of 2 at size 16, 5 at 32 and 8 at 48; the minimum of 2
  // keeps the bevel visible on smaller icons.
  const int band = std::max(2, size / 6);
  const QRect outer(0, 0, size, size);
  p.fillRect(outer, QColor(kPalette[Silver]));
  QPolygon top{{0, 0}, {size, 0}, {size - band, band}, {band, band}, {band, size - band}, {0, size}};
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(kPalette[White]));
  p.drawPolygon(top);
  QPolygon bottom{{size, size}, {0, size}, {band, size - band}, {size - band, size - band}, {size - band, band}, {size, 0}};
  p.setBrush(QColor(kPalette[Gray]));
  p.drawPolygon(bottom);
  const QRect inner(band, band, size - 2 * band, size - 2 * band);
  p.fillRect(inner, QColor(kPalette[Aqua]));
  // At size 48 the inner square covers 8 to 39, so the horizon is 8 + 32 * 3 / 5 = 27.
  // QRect::bottom() is the last row inside, hence the + 1 below: 39 - 27 + 1 = 13 green rows.
  const int horizon = inner.top() + inner.height() * 3 / 5;
  p.fillRect(QRect(inner.left(), horizon, inner.width(), inner.bottom() - horizon + 1), QColor(kPalette[Green]));
  p.setBrush(QColor(kPalette[Yellow]));
  const int sun = std::max(2, inner.width() / 4);
  p.drawEllipse(QRect(inner.right() - sun - inner.width() / 8, inner.top() + inner.height() / 8, sun, sun));
  p.setPen(QColor(kPalette[Black]));
  p.setBrush(Qt::NoBrush);
  // Drawn last so that nothing covers it. An outline one pixel wide reaches one pixel beyond the
  // rectangle's width and height, so size - 1 puts it on the outermost pixels.
  p.drawRect(QRect(0, 0, size - 1, size - 1));
  p.end();
  return image;
}

QIcon ApplicationIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(QPixmap::fromImage(ApplicationIconImage(size)));
  return icon;
}

}  // namespace velmora
