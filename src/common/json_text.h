// One way to write JSON text that is always deliverable: replies, events and
// stored values must never throw halfway because a file name or a message
// carried bytes that are not UTF-8; those become U+FFFD instead.
#pragma once

#include <concepts>
#include <string>

#include <nlohmann/json.hpp>

namespace zantrel {

// Compact by default; `indent` as nlohmann's dump (-1: one line).
inline std::string json_text(const nlohmann::json& value, int indent = -1) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Records whose fields keep their declared order.
template <std::same_as<nlohmann::ordered_json> Json>
std::string json_text(const Json& value, int indent = -1) {
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace zantrel
