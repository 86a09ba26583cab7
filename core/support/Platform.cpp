#include "core/support/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <chrono>

namespace velmora {
namespace {

std::uint32_t SteadyTicks() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms.count()));
}

QString ApplicationPath() {
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  // Without an application object (some tools and tests) ask the kernel.
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QStringList ApplicationArguments() {
  if (!QCoreApplication::instance()) return {};
  QStringList all = QCoreApplication::arguments();
  if (!all.isEmpty()) all.removeFirst();
  return all;
}

// The classic Windows palette of system colours, for the few a picture tool
// can meet before a window supplies the real ones.
std::uint32_t ClassicSystemColor(int index) {
  switch (index) {
    case 5: return 0xFFFFFF;   // window background
    case 8: return 0x000000;   // window text
    case 15: return 0xF0F0F0;  // button face
    case 16: return 0xA0A0A0;  // button shadow
    case 20: return 0xFFFFFF;  // button highlight
    default: return 0xF0F0F0;
  }
}

// Asks the system itself, which knows read-only mounts and access lists
// that the permission bits do not show.
bool FolderWritable(const QString& folder) {
#ifdef Q_OS_UNIX
  return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
#else
  const QFileInfo info(folder);
  return info.isDir() && info.isWritable();
#endif
}

QString UserConfigFolder() { return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation); }

PlatformHooks Defaults() {
  PlatformHooks h;
  h.tickCount = SteadyTicks;
  h.executablePath = ApplicationPath;
  h.arguments = ApplicationArguments;
  // The application's default locale rather than QLocale::system(): Qt
  // starts it as the system locale, and the window follows a change of the
  // regional settings by setting it anew (QLocale::setDefault). On Linux the
  // system locale is read from the environment once and never changes while
  // the program runs, so the default locale is the only value that can.
  h.locale = [] { return QLocale(); };
  h.systemColor = ClassicSystemColor;
  h.folderWritable = FolderWritable;
  h.userConfigFolder = UserConfigFolder;
  return h;
}

}  // namespace

PlatformHooks& Platform() {
  static PlatformHooks hooks = Defaults();
  return hooks;
}

void ResetPlatform() { Platform() = Defaults(); }

}  // namespace velmora
