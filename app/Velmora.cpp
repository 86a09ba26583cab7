// Velmora: the program's start. Everything else happens in the main window.
#include "app/Main.h"
#include "app/Pictures.h"
#include "app/MessageBoxes.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora 1.0"));
  QApplication::setWindowIcon(velmora::ApplicationIcon());
  velmora::FollowRegionalSettings();
  velmora::TfrmMain window;  // its destruction at the end stores the settings
  window.show();
  const int status = app.exec();
  return window.Failed() ? 1 : status;
}
