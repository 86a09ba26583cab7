#pragma once
// What every window test starts from: a folder of its own for the pictures
// and the settings file (the program's settings file lies beside its
// executable, here a name in that folder), the platform seam answering for
// an English (United States) locale, and the main window shown on the
// offscreen platform with the given command line. For Qt Test classes that
// call SetUp from init() and TearDown from cleanup(); the programs that use
// it link the window's code.

#include "app/Main.h"
#include "core/support/Platform.h"

#include <QGuiApplication>
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace velmora::test {

class MainWindowFixture {
protected:
  void SetUp() {
    dir_ = std::make_unique<QTemporaryDir>();
    platform_ = std::make_unique<ScopedPlatformOverride>();
    const QString exe = Path(QStringLiteral("velmora"));
    Platform().executablePath = [exe] { return exe; };
    Platform().locale = [] { return QLocale(QLocale::English, QLocale::UnitedStates); };
  }
  void TearDown() {
    platform_.reset();
    dir_.reset();
  }

  QString Path(const QString& name) const { return dir_->filePath(name); }
  /// The settings file the window reads and writes.
  QString Ini() const { return Path(QStringLiteral("velmora.INI")); }
  const QTemporaryDir& Folder() const { return *dir_; }

  /// The main window started with `args`, shown and exposed.
  std::unique_ptr<TfrmMain> Window(const QStringList& args = {QStringLiteral("/ENGLISH")}) {
    Platform().arguments = [args] { return args; };
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora 1.0"));
    auto w = std::make_unique<TfrmMain>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) QTest::qFail("window not exposed", __FILE__, __LINE__);
    return w;
  }

private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ScopedPlatformOverride> platform_;
};

}  // namespace velmora::test
