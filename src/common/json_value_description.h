// How a JSON value that does not fit is named in a reading error: "null",
// "boolean `true`", "integer `-1`", "floating point `150.0`", "string \"x\"",
// "sequence", "map". The records, the command arguments and the recognition
// output all report their readers' complaints this way.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zantrel {

std::string describe_json_value(const nlohmann::json& value);

// A string as it appears in such a message: quoted, with quotation marks,
// backslashes and control characters escaped.
std::string quoted_for_message(const std::string& text);

}  // namespace zantrel
