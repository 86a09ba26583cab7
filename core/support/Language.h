#pragma once
// The language decision (part of the Toolz unit): Swedish or English, asked
// again wherever a text is needed, so a change of locale shows at once.

namespace velmora {

/// True when the program speaks Swedish: the first parameter that equals
/// "/SWEDISH" or "/ENGLISH" (case-blind, whole) decides; without one, the
/// user's locale decides: Swedish exactly for Swedish as used in Sweden.
bool IsSwedish();

}  // namespace velmora
