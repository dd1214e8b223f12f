// The nesting bound of every JSON text the application reads (bridge messages,
// stored settings, the release manifest, the recognizer's answer). The JSON
// value's copy recurses once per level, so a short text of many thousand
// nested arrays would overflow the stack of whichever thread copied it.
#pragma once

#include <string_view>

#include "common/result.h"

namespace zantrel {

inline constexpr int kJsonNestingLimit = 256;

// Fails with "the JSON nests deeper than 256 levels" when arrays and objects
// in `text` nest deeper than the limit; brackets inside strings do not count.
// Says nothing about the text's other faults: those are left to the parser.
Result<void> check_json_nesting(std::string_view text);

}  // namespace zantrel
