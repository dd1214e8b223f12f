// Version texts as the release server writes them, and their order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zantrel::updater {

// The numeric pieces of a dotted version text, in order; a piece that is not a
// plain (optionally "+"-signed) unsigned 64-bit decimal is skipped, so later
// pieces move up.
std::vector<std::uint64_t> parse_version_components(std::string_view version);

// Whether `latest` is a newer (major, minor, patch) than `current`; missing
// pieces count as 0 and pieces after the third are ignored.
bool is_newer(std::string_view current, std::string_view latest);

}  // namespace zantrel::updater
