// The language decision: the first whole "/SWEDISH" or "/ENGLISH" on the
// command line wins; without one, Swedish exactly for Swedish (Sweden).

#include "core/support/Platform.h"
#include "core/support/Language.h"
#include "core/support/Text.h"
#include "support/TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velmora {
namespace {

TEST(IsSwedish, SwitchesAndLocale) {
  const struct {
    const char* name;
    QStringList arguments;
    const char* locale;
    bool swedish;
  } cases[] = {
      {"no switch, Swedish (Sweden)", {}, "sv_SE", true},
      {"no switch, Swedish (Finland)", {}, "sv_FI", false},
      {"no switch, English (US)", {}, "en_US", false},
      {"no switch, Finnish (Finland)", {}, "fi_FI", false},
      {"switch beats the locale", {"/ENGLISH"}, "sv_SE", false},
      {"switch beats the locale", {"/SWEDISH"}, "en_US", true},
      {"first switch wins", {"/ENGLISH", "/SWEDISH"}, "sv_SE", false},
      {"first switch wins, any case", {"/swedish", "/english"}, "en_US", true},
      {"mixed case", {"/Swedish"}, "en_US", true},
      {"mixed case", {"/eNgLiSh"}, "sv_SE", false},
      {"other parameters are passed over", {"picture.jpg", "/ENGLISH"}, "sv_SE", false},
      {"other parameters are passed over", {"-x", "", "/SWEDISH"}, "en_US", true},
      {"a longer word is no switch", {"/SWEDISH2"}, "en_US", false},
      {"another prefix is no switch", {"-SWEDISH"}, "en_US", false},
      {"blanks make it another word", {" /SWEDISH"}, "en_US", false},
      {"a switch inside a quoted parameter", {"/SWEDISH /ENGLISH"}, "sv_SE", true},
  };
  ScopedPlatformOverride restore;
  for (const auto& k : cases) {
    const QStringList arguments = k.arguments;
    const QLocale locale(QString::fromLatin1(k.locale));
    Platform().arguments = [arguments] { return arguments; };
    Platform().locale = [locale] { return locale; };
    EXPECT_EQ(IsSwedish(), k.swedish) << k.name << " (" << arguments.join(u'|').toStdString() << ", " << k.locale
                                      << ")";
  }
}

// IsSwedish asks again at every call, and by default it asks the
// application's default locale, which the window sets anew when the system
// reports a change of the regional settings.
TEST(IsSwedish, FollowsTheDefaultLocaleWhileRunning) {
  ScopedPlatformOverride restore;
  ResetPlatform();
  Platform().arguments = [] { return QStringList(); };
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Swedish, QLocale::Sweden));
  EXPECT_TRUE(IsSwedish());
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_FALSE(IsSwedish());
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace velmora
