// Velmora: the program's start. Everything else happens in the main window.
#include "app/EndSignals.h"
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
  velmora::EndOnSignals([&window] { window.EndRequested(); });
  window.show();
  const int status = app.exec();
  return status;
}
