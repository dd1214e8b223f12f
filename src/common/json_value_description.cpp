/*
 * Names a JSON value by its type for reading errors, showing booleans, numbers and strings with
 * their value. Strings are quoted by quoted_for_message, which escapes quotes, backslashes and
 * control bytes.
 */
#include "common/json_value_description.h"

#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "common/decimal_text.h"

namespace zantrel {

using nlohmann::json;

std::string quoted_for_message(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

std::string describe_json_value(const json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        // Doubles go through shortest_decimal, so 150.0 reads "floating point `150.0`" rather than
        // "150".
        case json::value_t::number_float: return "floating point `" + shortest_decimal(value.get<double>()) + "`";
        case json::value_t::string: return "string " + quoted_for_message(value.get_ref<const std::string&>());
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        case json::value_t::binary: return "byte array";
        // A discarded value leaves the switch and is described as "unit".
        case json::value_t::discarded: break;
    }
    return "unit";
}

}  // namespace zantrel
