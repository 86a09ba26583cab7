// The small text, number and time routines: the validation of the Save
// command and the file-type decisions rest on their exact edge behaviour.

#include "core/support/Platform.h"
#include "core/support/Text.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace velmora {
namespace {

// The literal's terminating zero marks its end, since no length is passed; letters beyond ASCII
// arrive as the UTF-16 units written in the escapes.
QString U(const char16_t* text) { return QString::fromUtf16(text); }

// Signs, blanks and separators are refused along with the empty text, so a true answer still says
// nothing about size: "0008" and "256" both pass, and a range has to be checked separately.
TEST(IsDigitsOnly, OnlyAsciiDigitsAndNeverEmpty) {
  const struct {
    QString text;
    bool expected;
  } cases[] = {
      {"", false},     {"0", true},      {"0008", true},  {"256", true},
      {" 12", false},  {"12 ", false},   {"+5", false},   {"-5", false},
      {"1.5", false},  {"12a", false},   {"1,5", false},  {U(u"\u0663"), false},  // Arabic-Indic three
      {U(u"\uFF11"), false},  // fullwidth one
  };
  for (const auto& k : cases) EXPECT_EQ(IsDigitsOnly(k.text), k.expected) << k.text.toStdString();
}

// The whole text must convert: one stray character after valid digits, as in "12a" or "42 ", gives
// the default and not the digits read so far. A sign may stand before a hexadecimal prefix, so
// "-$10" is 16 negated.
TEST(TextToInt, DecimalHexSignsBlanksAndRange) {
  const struct {
    const char* text;
    std::int32_t expected;
  } cases[] = {
      {"2147483647", 2147483647},
      {"2147483648", -1},  // one past the range: the default
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483649", -1},
      {"99999999999999999999", -1},
      {"0008", 8},
      {"0", 0},
      {"+5", 5},
      {"-5", -5},
      {"  42", 42},    // leading blanks are allowed
      {"42 ", -1},     // trailing ones are not
      {"4 2", -1},
      {"", -1},
      {"   ", -1},
      {"+", -1},
      {"-", -1},
      {"1.5", -1},
      {"12a", -1},
      {"$1F", 31},
      {"$ff", 255},
      {"0x1F", 31},
      {"0X1f", 31},
      {"x10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},  // hexadecimal names the 32-bit pattern
      {"$7FFFFFFF", 2147483647},
      {"$100000000", -1},  // more than 32 bits: the default
      {"$", -1},
      {"0x", -1},
      {"$G", -1},
      {"1F", -1},  // hexadecimal digits need their prefix
  };
  for (const auto& k : cases) EXPECT_EQ(TextToInt(QString::fromLatin1(k.text), -1), k.expected) << k.text;
  // A second default, different from the table's -1, shows that the fallback is the caller's
  // argument and not a fixed value.
  EXPECT_EQ(TextToInt(QStringLiteral("oops"), 77), 77) << "the caller's default comes back";
}

TEST(InRange, BothEndsIncluded) {
  const struct {
    std::int32_t value, low, high;
    bool expected;
  } cases[] = {
      {256, 1, 256, true}, {1, 1, 256, true},  {0, 1, 256, false},
      {257, 1, 256, false}, {-1, 1, 256, false}, {-5, -10, -1, true},
      {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(), 0, true},
  };
  for (const auto& k : cases) EXPECT_EQ(InRange(k.value, k.low, k.high), k.expected) << k.value;
}

// The wide inputs must be compared before any narrowing: the low 32 bits of 1 << 40 are all zero,
// so a value cut to 32 bits first would come out as 0 instead of 255.
TEST(EnsureRange, ClampsWideValues) {
  const struct {
    std::int64_t value, expected;
  } cases[] = {
      {-40, 0}, {295, 255}, {128, 128}, {0, 0}, {255, 255}, {std::int64_t{1} << 40, 255}, {-(std::int64_t{1} << 40), 0},
  };
  for (const auto& k : cases) EXPECT_EQ(EnsureRange(k.value, 0, 255), k.expected) << k.value;
}

// Raising a low start to 1 leaves the count alone: start 0 with count 2 gives "ab", not the single
// "a" that would remain if position 0 used up one character. A count past the end is cut to what
// is there.
TEST(SubText, OneBasedAndForgiving) {
  const struct {
    QString text;
    int start, count;
    QString expected;
  } cases[] = {
      {"abcdef", 1, 3, "abc"}, {"abcdef", 3, 2, "cd"},  {"abcdef", 0, 2, "ab"},  // start below 1 counts as 1
      {"abcdef", -7, 2, "ab"}, {"abcdef", 5, 99, "ef"}, {"abcdef", 7, 1, ""},   // past the end
      {"abcdef", 2, 0, ""},    {"abcdef", 2, -3, ""},   {"", 1, 1, ""},
  };
  for (const auto& k : cases)
    EXPECT_EQ(SubText(k.text, k.start, k.count), k.expected) << k.text.toStdString() << " " << k.start << " " << k.count;
}

// Asking for more characters than there are returns the whole text, so "a.b" with 4 stays "a.b".
TEST(RightText, LastCharacters) {
  const struct {
    QString text;
    int n;
    QString expected;
  } cases[] = {
      {"photo.jpg", 4, ".jpg"}, {"a.b", 4, "a.b"}, {"abc", 3, "abc"}, {"abc", 0, ""}, {"abc", -2, ""}, {"", 4, ""},
  };
  for (const auto& k : cases) EXPECT_EQ(RightText(k.text, k.n), k.expected) << k.text.toStdString() << " " << k.n;
}

// In "aaa" the first match uses up two characters, and the single "a" left is too short to match,
// hence "xa". Ignoring case affects only the search; text outside a match is copied as it was.
TEST(ReplaceText, CaseBlindMatchKeepsTheRestsCase) {
  const struct {
    QString text, pattern, replacement;
    bool caseSensitive;
    QString expected;
  } cases[] = {
      {"Photo.JPG.jpg", ".jpg", "", false, "Photo"},
      {"Photo.JPG.jpg", ".jpg", "", true, "Photo.JPG"},
      {"aAaA", "a", "b", false, "bbbb"},
      {"aaa", "aa", "x", true, "xa"},   // continues behind each replacement
      {"abab", "ab", "ab-ab", true, "ab-abab-ab"},  // the replacement is not searched again
      {U(u"Åsa åsa"), U(u"åsa"), "X", false, "X X"},
      {"MiXeD case", "CASE", "Text", false, "MiXeD Text"},
      {"", "a", "b", false, ""},
      {"abc", "", "x", false, "abc"},  // an empty pattern changes nothing
  };
  for (const auto& k : cases)
    EXPECT_EQ(ReplaceText(k.text, k.pattern, k.replacement, k.caseSensitive), k.expected)
        << k.text.toStdString() << " / " << k.pattern.toStdString();
  EXPECT_EQ(RemoveText(QStringLiteral("a.b.c"), QStringLiteral("."), true), QStringLiteral("abc"));
}

// Only the form with the dot tells a name that ends in a dot from one without any: "name." gives
// "." against "", while without the dot both give "".
TEST(FileExtension, FromTheLastDotOfTheNameOnly) {
  const struct {
    QString name, withDot, withoutDot;
  } cases[] = {
      {"C:\\pics\\Photo.JPG", ".JPG", "JPG"},
      {"C:\\pics.old\\frame", "", ""},  // the dot belongs to a folder
      {"/home/a.b/c", "", ""},          // "/" separates folders here too
      {"archive.tar.gz", ".gz", "gz"},
      {"name.", ".", ""},
      {"C:name.png", ".png", "png"},
      {"D:.", ".", ""},
      {"noext", "", ""},
      {"", "", ""},
      {"/tmp/x.y/photo.png", ".png", "png"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(FileExtension(k.name, true), k.withDot) << k.name.toStdString();
    EXPECT_EQ(FileExtension(k.name, false), k.withoutDot) << k.name.toStdString();
  }
}

// The longer "/SWEDISH2" must fail, because a matching beginning is not equality. The Swedish word
// shows that ignoring case reaches beyond ASCII.
TEST(TextEquals, CaseFlag) {
  EXPECT_TRUE(TextEquals(QStringLiteral("/swedish"), QStringLiteral("/SWEDISH"), false));
  EXPECT_FALSE(TextEquals(QStringLiteral("/swedish"), QStringLiteral("/SWEDISH"), true));
  EXPECT_TRUE(TextEquals(QStringLiteral("/SWEDISH"), QStringLiteral("/SWEDISH"), true));
  EXPECT_FALSE(TextEquals(QStringLiteral("/SWEDISH2"), QStringLiteral("/SWEDISH"), false));
  EXPECT_TRUE(TextEquals(U(u"blåbär"), U(u"BLÅBÄR"), false));
}

// The Deseret letter is the surrogate pair D801 DC28 and its capital is D801 DC00, so converting
// each 16-bit unit by itself would leave it unchanged.
TEST(ToUpper, LettersBeyondAsciiAndLengthKept) {
  EXPECT_EQ(ToUpper(U(u"åäö ÅÄÖ abc 123")), U(u"ÅÄÖ ÅÄÖ ABC 123"));
  // ß has no one-character upper case: it stays, and the length with it.
  EXPECT_EQ(ToUpper(U(u"straße")), U(u"STRAßE"));
  // A letter outside the basic plane (Deseret small long i) keeps its pair.
  EXPECT_EQ(ToUpper(U(u"\U00010428x")), U(u"\U00010400X"));
  // QString compares null and empty texts as equal, so this asks only for an empty result, not for
  // a null one.
  EXPECT_EQ(ToUpper(QString()), QString());
}

// The difference is taken modulo 2^32: from 4294967000 it is 296 ms to the wrap, plus 704, which
// makes 1000. The 1005 ms case guards the rounding: 1.005 as a double lies slightly below the half
// and could print as 1.00. With 9999 ms the rounding carries into the whole seconds.
TEST(ElapsedSecondsText, RegionalSeparatorTwoDecimalsAndWrap) {
  const struct {
    const char* locale;
    std::uint32_t start, end;
    const char* expected;
  } cases[] = {
      {"en_US", 1000, 2234, "1.23"},
      {"sv_SE", 1000, 2234, "1,23"},
      {"en_US", 5000, 5000, "0.00"},
      {"sv_SE", 5000, 5000, "0,00"},
      {"en_US", 4294967000u, 704, "1.00"},  // 1000 ms across the wrap of the counter
      {"en_US", 0, 1005, "1.01"},           // halves round up
      {"en_US", 0, 1004, "1.00"},
      {"en_US", 0, 9999, "10.00"},
      {"en_US", 0, 1234567, "1234.57"},  // no thousands grouping
      {"en_US", 0, 4294967295u, "4294967.30"},
  };
  ScopedPlatformOverride restore;
  for (const auto& k : cases) {
    const QLocale locale(QString::fromLatin1(k.locale));
    // ElapsedSecondsText takes no locale argument, so each case passes its own through the
    // platform. The capture is by value because the stored function outlives this pass of the
    // loop.
    Platform().locale = [locale] { return locale; };
    EXPECT_EQ(ElapsedSecondsText(k.start, k.end), QString::fromLatin1(k.expected)) << k.locale << " " << k.end;
  }
}

TEST(TickCount, ComesFromThePlatform) {
  ScopedPlatformOverride restore;
  // A fixed answer allows an exact comparison, which a running clock would not; this one is the
  // last count before a 32-bit counter wraps to 0.
  Platform().tickCount = [] { return 4294967295u; };
  EXPECT_EQ(TickCount(), 4294967295u);
}

}  // namespace
}  // namespace velmora
