#pragma once
// The small text, number and time routines everything else leans on (the
// Toolz unit). Texts are UTF-16 (QString); positions are 1-based and lengths
// count code units. No routine throws on ordinary input. The language
// decision is in Language.h.

#include <QString>

#include <cstdint>

namespace velmora {

// --- text ---------------------------------------------------------------

/// A copy upper-cased code unit by code unit (letters beyond ASCII such as
/// å, ä, ö included); the length never changes, so ß stays ß.
QString ToUpper(const QString& text);

/// Up to `count` code units from the 1-based position `start`. A start below 1
/// counts as 1; a start past the end or a count ≤ 0 gives the empty text.
QString SubText(const QString& text, int start, int count);

/// The last n code units; the whole text when n ≥ its length; empty for n ≤ 0.
QString RightText(const QString& text, int n);

/// Every occurrence of `pattern` replaced, left to right, continuing after each
/// replacement. Case-blind matching compares ToUpper of both sides while the
/// unreplaced parts keep their case. An empty pattern changes nothing.
QString ReplaceText(const QString& text, const QString& pattern, const QString& replacement, bool caseSensitive);

/// ReplaceText with an empty replacement.
QString RemoveText(const QString& text, const QString& pattern, bool caseSensitive);

/// a when flag, else b. Bilingual texts: IfText(IsSwedish(), swedish, english).
inline QString IfText(bool flag, const QString& a, const QString& b) { return flag ? a : b; }

/// Exact code-unit equality, or equality of ToUpper of both when case-blind.
bool TextEquals(const QString& a, const QString& b, bool caseSensitive);

/// True when the text is not empty and holds only the ASCII digits 0-9.
bool IsDigitsOnly(const QString& text);

/// The extension of a file name: from the last "." to the end, provided no
/// folder separator ("/", "\" or ":") follows that dot. With `withDot` the dot
/// is kept ('.jpg'); without it every dot is removed ('jpg'; '' for 'name.').
/// The case of the name is kept.
QString FileExtension(const QString& fileName, bool withDot);

/// Full path and file name of the running executable.
QString ExecutablePath();

// --- numbers and time ----------------------------------------------------

/// Text to a signed 32-bit integer: optional leading blanks, optional sign,
/// decimal digits and nothing after them; or hexadecimal digits behind "$",
/// "x" or "0x". Anything else, or a decimal value outside the 32-bit range,
/// gives `defaultValue`.
std::int32_t TextToInt(const QString& text, std::int32_t defaultValue);

/// low ≤ value ≤ high.
inline bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) { return low <= value && value <= high; }

/// value clamped into [low, high].
inline std::int64_t EnsureRange(std::int64_t value, std::int64_t low, std::int64_t high) {
  return value < low ? low : (value > high ? high : value);
}

/// Milliseconds since the system started, wrapping at 2^32.
std::uint32_t TickCount();

/// Seconds between two tick counts (modulo 2^32) written as "0.00" with the
/// decimal separator of the user's regional settings, rounded to the nearest
/// hundredth, halves up.
QString ElapsedSecondsText(std::uint32_t start, std::uint32_t end);

}  // namespace velmora
