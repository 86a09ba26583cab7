/*
 * Cuts, compares, searches and parses UTF-16 text, and prints the time between two tick counts.
 * Case-blind work rests on ToUpper, and the extension lookup reaches ReplaceText through
 * RemoveText. The executable path, the ticks and the decimal separator come from the Platform()
 * hooks at each call, so a replaced hook takes effect at once.
 */
#include "core/support/Text.h"

#include "core/support/Platform.h"

#include <QLocale>

#include <limits>

namespace velmora {

QString ToUpper(const QString& text) {
  QString out = text;
  // The non-const data() detaches the shared copy, so writing through p leaves the caller's text
  // alone.
  QChar* p = out.data();
  const qsizetype n = out.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate()) {
      // A letter outside the basic plane keeps its two code units when its
      // upper case does too, so the length stays the same.
      const char32_t cp = QChar::surrogateToUcs4(p[i], p[i + 1]);
      const char32_t up = QChar::toUpper(cp);
      // When the upper case would fit in one code unit, the pair stays as it is.
      if (QChar::requiresSurrogates(up)) {
        p[i] = QChar(QChar::highSurrogate(up));
        p[i + 1] = QChar(QChar::lowSurrogate(up));
      }
      // Steps over the low surrogate, which the loop would otherwise take for a character of its
      // own.
      ++i;
      continue;
    }
    p[i] = p[i].toUpper();
  }
  return out;
}

QString SubText(const QString& text, int start, int count) {
  // Raising the start does not shorten the count: start -2 with count 3 still gives the first
  // three units.
  if (start < 1) start = 1;
  if (count <= 0 || start > text.size()) return {};
  return text.mid(start - 1, count);
}

QString RightText(const QString& text, int n) {
  if (n <= 0) return {};
  const qsizetype len = text.size();
  if (n >= len) return text;
  // With 6 units and n = 2 the start is 5, so units 5 and 6 are returned.
  return SubText(text, static_cast<int>(len - n + 1), n);
}

QString ReplaceText(const QString& text, const QString& pattern, const QString& replacement, bool caseSensitive) {
  if (text.isEmpty() || pattern.isEmpty()) return text;
  // ToUpper keeps lengths, so positions found in the upper-cased copy are
  // positions in the original.
  const QString hay = caseSensitive ? text : ToUpper(text);
  const QString needle = caseSensitive ? pattern : ToUpper(pattern);
  QString out;
  qsizetype from = 0;
  for (;;) {
    // Both sides are already folded if case is to be ignored, so an exact search is enough.
    const qsizetype at = hay.indexOf(needle, from, Qt::CaseSensitive);
    if (at < 0) break;
    out += QStringView(text).mid(from, at - from);
    out += replacement;
    // Moves past the match in the source text, so inserted text is never searched, even if it
    // contains the pattern. Matches do not overlap: "aa" in "aaa" is found once and the last "a"
    // stays.
    from = at + needle.size();
  }
  out += QStringView(text).mid(from);
  return out;
}

QString RemoveText(const QString& text, const QString& pattern, bool caseSensitive) {
  return ReplaceText(text, pattern, QString(), caseSensitive);
}

bool TextEquals(const QString& a, const QString& b, bool caseSensitive) {
  return caseSensitive ? a == b : ToUpper(a) == ToUpper(b);
}

bool IsDigitsOnly(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  return true;
}

QString FileExtension(const QString& fileName, bool withDot) {
  qsizetype i = fileName.size() - 1;
  // Scans from the right, so "a.tar.gz" stops at ".gz", and "my.dir/file" stops at the slash and
  // has no extension.
  while (i >= 0) {
    const QChar c = fileName[i];
    // "/" is this system's folder separator; "\" and ":" are kept so that
    // Windows-style names typed by a user behave the same way.
    if (c == u'.' || c == u'\\' || c == u':' || c == u'/') break;
    --i;
  }
  if (i < 0 || fileName[i] != u'.') return {};
  const QString ext = fileName.mid(i);
  return withDot ? ext : RemoveText(ext, QStringLiteral("."), true);
}

QString ExecutablePath() { return Platform().executablePath(); }

std::int32_t TextToInt(const QString& text, std::int32_t defaultValue) {
  const qsizetype n = text.size();
  qsizetype i = 0;
  while (i < n && (text[i] == u' ' || text[i] == u'\t')) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  int base = 10;
  if (i < n && text[i] == u'$') {
    base = 16;
    ++i;
  } else if (i < n && (text[i] == u'x' || text[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  // Catches text with no digits at all, such as "", "-" or "$".
  if (i >= n) return defaultValue;
  std::uint64_t value = 0;
  for (; i < n; ++i) {
    const char16_t c = text[i].unicode();
    int digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else return defaultValue;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Testing after every digit keeps the 64-bit value from overflowing, however long the text is.
    if (value > 0xFFFFFFFFull) return defaultValue;
  }
  if (base == 16) {
    // Hexadecimal names the 32-bit pattern: $FFFFFFFF is -1.
    const auto bits = static_cast<std::uint32_t>(value);
    const auto v = static_cast<std::int32_t>(bits);
    // Negating the unsigned pattern avoids signed overflow: "-$FFFFFFFF" gives 1, and "-$80000000"
    // stays -2147483648.
    return negative ? static_cast<std::int32_t>(0u - bits) : v;
  }
  if (negative) {
    // The negative side reaches one further than the positive, so "-2147483648" is accepted; it is
    // negated in 64 bits because 2147483648 has no signed 32-bit form.
    if (value > 2147483648ull) return defaultValue;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(value));
  }
  if (value > 2147483647ull) return defaultValue;
  return static_cast<std::int32_t>(value);
}

std::uint32_t TickCount() { return Platform().tickCount(); }

QString ElapsedSecondsText(std::uint32_t start, std::uint32_t end) {
  const std::uint32_t ms = end - start;  // modulo 2^32: a wrap between the readings is harmless
  // Exact integer rounding to hundredths, halves up; no binary fraction can
  // nudge 1.005 s down to 1.00.
  const std::uint64_t hundredths = (static_cast<std::uint64_t>(ms) + 5) / 10;
  const QString point = Platform().locale().decimalPoint();
  // 1005 ms gives 101 hundredths, split into 1 and 1; padding to two digits makes that "1.01", not
  // "1.1".
  return QString::number(hundredths / 100) + point +
         QStringLiteral("%1").arg(static_cast<unsigned>(hundredths % 100), 2, 10, QLatin1Char('0'));
}

}  // namespace velmora
