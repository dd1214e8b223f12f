/*
 * Reads named command arguments from a JSON object and words every failure as "invalid args `key`
 * for command `command`: complaint". Each lookup goes through find_argument, then through a string
 * type check or the settings reader. A mistyped value is described by its JSON kind, and for
 * scalars by its value too.
 */
#include "commands/arguments.h"

#include <cstdio>

#include "pdf/number_text.h"

namespace zantrel::commands {

namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[12];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The value under `key`, or the complaint that it is missing.
Result<const nlohmann::json*> find_argument(const nlohmann::json& args, std::string_view command,
                                            const std::string& key) {
    // Args that are not an object, such as null or an array, are treated the same as a missing
    // key.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return fail(argument_error(command, key, "missing field `" + key + "`"));
}

}  // namespace

// For example, ("probe_pdf", "path", "missing field `path`") gives "invalid args `path` for
// command `probe_pdf`: missing field `path`".
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += complaint;
    return text;
}

// Signed and unsigned integers are read separately so that neither range is cut. Arrays and
// objects are named only by kind, never by content.
std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
            return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + pdf::shortest_decimal(value.get<double>()) + "`";
        case nlohmann::json::value_t::string: return "string " + quoted(value.get<std::string>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "bytes";
    }
}

Result<std::string> read_string_argument(const nlohmann::json& args, std::string_view command,
                                         const std::string& key) {
    auto value = find_argument(args, command, key);
    if (!value) return fail(value.error());
    // For example, {"path": 5} gives "invalid type: integer `5`, expected a string".
    if (!(*value)->is_string()) {
        return fail(argument_error(command, key, "invalid type: " + describe_json_value(**value) + ", expected a string"));
    }
    return (*value)->get<std::string>();
}

Result<pdf::CompressSettings> read_settings_argument(const nlohmann::json& args, std::string_view command,
                                                     const std::string& key) {
    auto value = find_argument(args, command, key);
    if (!value) return fail(value.error());
    auto settings = pdf::read_compress_settings(**value);
    if (!settings) return fail(argument_error(command, key, settings.error()));
    return std::move(*settings);
}

}  // namespace zantrel::commands
