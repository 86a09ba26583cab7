#pragma once
// FormToolz, window half: the message pump, the application-wide busy cursor
// and the etched separator lines the main window draws on itself. The colour
// routines of the same unit are in core/support/Colors.h.

#include "core/support/Colors.h"

class QPainter;
class QWidget;

namespace velmora {

/// Handles every event already waiting for this thread (input, repaints,
/// posted events) and returns as soon as none is left; it never waits for new
/// ones. Objects scheduled with deleteLater() are not deleted here: the
/// caller's own handler may still be running inside them.
void PumpMessages();

/// Sets the application-wide cursor override to the wait cursor. The override
/// is one setting, not a stack: calling this again changes nothing.
void BusyCursor();

/// Clears the application-wide cursor override completely, so every widget
/// shows its own cursor again.
void NormalCursor();

/// Two parallel one-pixel lines drawn with `painter`, which paints on the
/// window (normally the QPainter of its paintEvent): the main line from
/// (x1, y1) towards (x2, y2), the end point itself not painted, in
/// `mainLineColor`; then the same line one pixel lower (`horizontal`) or one
/// pixel to the right in `offsetLineColor`. Colours may be system colours.
void DrawEtchedLine(QPainter& painter, int x1, int y1, int x2, int y2, bool horizontal, Color offsetLineColor,
                    Color mainLineColor);

/// An etched groove in shades of the window's own colour (clBtnFace): the
/// main line DarkenColor(clBtnFace, amount), the offset line below or to the
/// right of it LightenColor(clBtnFace, amount).
void DrawFormSeparator(QPainter& painter, int x1, int y1, int x2, int y2, bool horizontal, int amount);

/// Makes the system colour for button faces (clBtnFace) stand for the colour
/// that `window`'s background is painted with: its palette colour for its
/// background role, QPalette::Window unless the window chose another. The
/// colour is looked up at every use, so a later change of palette or style
/// shows; once the window is gone the colour the platform seam gave before
/// applies again.
void InstallButtonFaceColor(const QWidget* window);

}  // namespace velmora
