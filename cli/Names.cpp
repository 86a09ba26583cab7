/*
 * Carries file names from bytes to QString and words them for messages. DecodeName walks the bytes
 * with SequenceLength, which measures one UTF-8 sequence at a time; a byte that starts none
 * becomes a code unit counted from kEscapeBase. IsFaithful and ShownName look for units in that
 * same range, so they depend on the same constant.
 */
#include "cli/Names.h"

#include "core/support/Language.h"
#include "core/support/Text.h"

namespace velmora::cli {
namespace {

QString Tr(const char* swedish, const char* english) {
  return IfText(IsSwedish(), QString::fromUtf8(swedish), QString::fromUtf8(english));
}

// Byte 0x80 maps here and 0xFF to 0xDCFF. These 128 values are enough, as a byte below 0x80 is
// well-formed by itself.
constexpr char16_t kEscapeBase = 0xDC80;

bool IsEscapedByte(char16_t c) { return c >= kEscapeBase && c <= kEscapeBase + 0x7F; }

// The length of the well-formed UTF-8 sequence at `p` (RFC 3629: no overlong
// forms, no surrogates, nothing beyond U+10FFFF), or 0.
qsizetype SequenceLength(const unsigned char* p, qsizetype left, char32_t& code) {
  const unsigned char b = p[0];
  if (b < 0x80) {
    code = b;
    return 1;
  }
  qsizetype n = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) { n = 2; code = b & 0x1F; min = 0x80; }
  else if (b >= 0xE0 && b <= 0xEF) { n = 3; code = b & 0x0F; min = 0x800; }
  else if (b >= 0xF0 && b <= 0xF4) { n = 4; code = b & 0x07; min = 0x10000; }
  else return 0;
  // Checked before the loop, so a sequence cut off at the end of the name is not read past it.
  if (left < n) return 0;
  for (qsizetype k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[k] & 0x3F);
  }
  // E0 80 AF yields 0x2F, below the 0x800 where three bytes start, and is refused. So is ED B2 80,
  // which would yield U+DC80.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

QString DecodeName(QByteArrayView bytes) {
  QString out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (qsizetype i = 0; i < bytes.size();) {
    char32_t code = 0;
    const qsizetype n = SequenceLength(p + i, bytes.size() - i, code);
    if (n == 0) {
      // Only one byte is used up, so a bad lead does not swallow what follows: C3 41 becomes
      // U+DCC3 and then A.
      out += QChar(static_cast<char16_t>(kEscapeBase + (p[i] - 0x80)));
      ++i;
      continue;
    }
    out += QString::fromUcs4(&code, 1);
    i += n;
  }
  return out;
}

QStringList DecodeArguments(int argc, char** argv) {
  QStringList out;
  for (int k = 0; k < argc; ++k) out << DecodeName(QByteArrayView(argv[k]));
  return out;
}

bool IsFaithful(const QString& name) {
  for (const QChar c : name)
    if (IsEscapedByte(c.unicode())) return false;
  return true;
}

QString ShownName(const QString& name) {
  QString out;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (IsEscapedByte(u)) out += QStringLiteral("\\x%1").arg(u - kEscapeBase + 0x80, 2, 16, QLatin1Char('0'));
    else if (u < 0x20 || u == 0x7F) out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    else out += c;
  }
  return out;
}

QString NotFaithfulMessage(const QString& name) {
  return ShownName(name) + QStringLiteral(": ") +
         Tr("namnet är inte UTF-8 och kan inte öppnas som det står; byt namn på filen",
            "the name is not UTF-8 and cannot be opened exactly as given; rename the file");
}

}  // namespace velmora::cli
