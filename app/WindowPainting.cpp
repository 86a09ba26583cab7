#include "app/WindowPainting.h"

#include "core/support/Platform.h"

#include <QApplication>
#include <QColor>
#include <QCursor>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <cstdlib>
#include <limits>
#include <utility>

namespace velmora {
namespace {

constexpr int kButtonFaceIndex = 15;

QColor ToQColor(Color color) { return QColor(RedOf(color), GreenOf(color), BlueOf(color)); }

// |b - a| without overflow, capped at what a rectangle's side can hold.
int SpanLength(int a, int b) {
  const long long d = std::abs(static_cast<long long>(b) - a);
  return d > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(d);
}

// One line from (x1, y1) up to, but not including, (x2, y2): the classic rule
// of window-system line drawing, which QPainter::drawLine does not follow (it
// paints the end point with its default pen). Axis-parallel lines, the only
// ones separators use, are one rectangle; others are stepped out pixel by
// pixel (Bresenham).
void PaintLineWithoutEnd(QPainter& painter, int x1, int y1, int x2, int y2, const QColor& color) {
  if (y1 == y2 && x1 != x2) {
    const int from = x1 < x2 ? x1 : x2 + 1;
    painter.fillRect(from, y1, SpanLength(x1, x2), 1, color);
    return;
  }
  if (x1 == x2 && y1 != y2) {
    const int from = y1 < y2 ? y1 : y2 + 1;
    painter.fillRect(x1, from, 1, SpanLength(y1, y2), color);
    return;
  }
  const long long dx = std::abs(static_cast<long long>(x2) - x1);
  const long long dy = -std::abs(static_cast<long long>(y2) - y1);
  const int sx = x1 < x2 ? 1 : -1;
  const int sy = y1 < y2 ? 1 : -1;
  long long err = dx + dy;
  int x = x1;
  int y = y1;
  while (x != x2 || y != y2) {
    painter.fillRect(x, y, 1, 1, color);
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

}  // namespace

void PumpMessages() {
  // AllEvents without WaitForMoreEvents: handle what is queued, never block.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BusyCursor() {
  if (qGuiApp == nullptr) return;
  if (QGuiApplication::overrideCursor() != nullptr)
    QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  else
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void NormalCursor() {
  if (qGuiApp == nullptr) return;
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
}

void DrawEtchedLine(QPainter& painter, int x1, int y1, int x2, int y2, bool horizontal, Color offsetLineColor,
                    Color mainLineColor) {
  PaintLineWithoutEnd(painter, x1, y1, x2, y2, ToQColor(mainLineColor));
  if (horizontal)
    PaintLineWithoutEnd(painter, x1, y1 + 1, x2, y2 + 1, ToQColor(offsetLineColor));
  else
    PaintLineWithoutEnd(painter, x1 + 1, y1, x2 + 1, y2, ToQColor(offsetLineColor));
}

void DrawFormSeparator(QPainter& painter, int x1, int y1, int x2, int y2, bool horizontal, int amount) {
  DrawEtchedLine(painter, x1, y1, x2, y2, horizontal, LightenColor(clBtnFace, amount), DarkenColor(clBtnFace, amount));
}

void InstallButtonFaceColor(const QWidget* window) {
  if (window == nullptr) return;
  const QPointer<const QWidget> watched(window);
  auto before = std::move(Platform().systemColor);
  Platform().systemColor = [watched, before](int index) -> std::uint32_t {
    if (index == kButtonFaceIndex && watched) {
      const QColor c = watched->palette().color(watched->backgroundRole());
      return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
             static_cast<std::uint32_t>(c.blue()) << 16;
    }
    return before ? before(index) : 0u;
  };
}

}  // namespace velmora
