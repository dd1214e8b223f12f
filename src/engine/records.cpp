/*
 * Maps each preset to its lower-case name.
 */
#include "engine/records.h"

#include <array>

namespace zantrel::pdf {

const char* preset_name(Preset preset) {
    static constexpr std::array<const char*, 5> names = {"none", "maximum", "balanced", "quality", "ultra"};
    const auto index = static_cast<std::size_t>(preset);
    // The enum value is the index; any value past the table yields "none".
    return index < names.size() ? names[index] : "none";
}

}  // namespace zantrel::pdf
