/*
 * Chooses between two ready texts at each call, with the command line ahead of the locale, and
 * caches neither the choice nor the text.
 */
#include "core/support/Language.h"

#include "core/support/Platform.h"
#include "core/support/Text.h"

#include <QLocale>
#include <QStringList>

namespace velmora {

bool IsSwedish() {
  const QStringList params = Platform().arguments();
  for (const QString& p : params) {
    if (TextEquals(p, QStringLiteral("/SWEDISH"), false)) return true;
    if (TextEquals(p, QStringLiteral("/ENGLISH"), false)) return false;
  }
  const QLocale locale = Platform().locale();
  // Both must match: sv_FI, Swedish as used in Finland, gets English.
  return locale.language() == QLocale::Swedish && locale.territory() == QLocale::Sweden;
}

QString InLanguage(const char* swedish, const char* english) {
  return QString::fromUtf8(IsSwedish() ? swedish : english);
}

}  // namespace velmora
