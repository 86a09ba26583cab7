#pragma once
// The program's own pictures, drawn in code: the two 16 × 16 button pictures
// (16 colours on a fuchsia background that is shown transparent) and the
// application icon at 48, 32 and 16 pixels.

#include <QIcon>
#include <QImage>

namespace velmora {

/// Open yellow folder with a darker olive front flap and a black outline.
QImage OpenFolderPicture();
/// Bright green check mark with a black outline.
QImage CheckMarkPicture();
/// A button icon from a picture: the colour of its bottom-left pixel becomes
/// transparent; Qt greys the icon itself when the button is disabled.
QIcon ButtonIcon(const QImage& picture);
/// The application icon (a bevelled frame) at 48, 32 and 16 pixels.
QIcon ApplicationIcon();
QImage ApplicationIconImage(int size);

}  // namespace velmora
