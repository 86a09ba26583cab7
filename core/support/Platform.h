#pragma once
// The one seam through which the support routines reach the platform: the
// tick counter, the executable's path, the command line, the user's locale and
// the system colours. The program leaves the defaults in place (the window
// fills in the button-face colour); tests replace single hooks and restore
// them with ScopedPlatformOverride.

#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace velmora {

struct PlatformHooks {
  /// Milliseconds since the system started, wrapping at 2^32.
  std::function<std::uint32_t()> tickCount;
  /// Full path of the running executable.
  std::function<QString()> executablePath;
  /// Command-line parameters after the program name, already split.
  std::function<QStringList()> arguments;
  /// The user's current regional settings (language, territory, number format);
  /// asked again at every use, so a change while the program runs shows.
  std::function<QLocale()> locale;
  /// Plain colour (red | green << 8 | blue << 16) of system colour `index`.
  std::function<std::uint32_t(int index)> systemColor;
  /// Whether the user may create files in `folder` (where the settings file
  /// goes).
  std::function<bool(const QString& folder)> folderWritable;
  /// The user's configuration folder for this program (Qt's
  /// AppConfigLocation, such as ~/.config/velmora); may not exist yet.
  std::function<QString()> userConfigFolder;
};

/// The hooks in force. Defaults: the monotonic clock, Qt's application path
/// and arguments, the default locale QLocale() (the system locale unless the
/// program has set another with QLocale::setDefault), Windows' classic
/// default colours, the system's own answer on writing rights (access(2)
/// on Unix), Qt's AppConfigLocation.
PlatformHooks& Platform();

/// Puts the default hooks back.
void ResetPlatform();

/// Replaces hooks for the lifetime of the object (tests).
class ScopedPlatformOverride {
public:
  ScopedPlatformOverride() : saved_(Platform()) {}
  ~ScopedPlatformOverride() { Platform() = saved_; }
  ScopedPlatformOverride(const ScopedPlatformOverride&) = delete;
  ScopedPlatformOverride& operator=(const ScopedPlatformOverride&) = delete;

private:
  PlatformHooks saved_;
};

}  // namespace velmora
