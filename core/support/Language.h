#pragma once
// The language decision (part of the Toolz unit): Swedish or English, asked
// again wherever a text is needed, so a change of locale shows at once.

#include <QString>

namespace velmora {

/// True when the program speaks Swedish: the first parameter that equals
/// "/SWEDISH" or "/ENGLISH" (case-blind, whole) decides; without one, the
/// user's locale decides: Swedish exactly for Swedish as used in Sweden.
bool IsSwedish();

/// `swedish` when the program speaks Swedish, else `english` (both UTF-8),
/// chosen when called: for messages made where they are raised.
QString InLanguage(const char* swedish, const char* english);

}  // namespace velmora
