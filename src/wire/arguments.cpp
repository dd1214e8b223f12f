/*
 * Pulls one named value out of a command's argument object and wraps every complaint in the host's
 * "invalid args" text. Both readers go through find_argument, so an argument that is not an object
 * and an absent key give the same missing-field message.
 */
#include "wire/arguments.h"

#include "common/json_value_description.h"
#include "wire/records_json.h"

namespace zantrel::wire {

namespace {

// The value under `key`, or the complaint that it is missing.
Result<const nlohmann::json*> find_argument(const nlohmann::json& args, std::string_view command,
                                            const std::string& key) {
    // An array or null argument is not reported separately; it falls through to the missing-field
    // complaint.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return fail(argument_error(command, key, "missing field `" + key + "`"));
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += complaint;
    return text;
}

Result<std::string> read_string_argument(const nlohmann::json& args, std::string_view command, const std::string& key) {
    auto value = find_argument(args, command, key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) {
        return fail(
            argument_error(command, key, "invalid type: " + describe_json_value(**value) + ", expected a string"));
    }
    return (*value)->get<std::string>();
}

Result<pdf::CompressSettings> read_settings_argument(const nlohmann::json& args, std::string_view command,
                                                     const std::string& key) {
    auto value = find_argument(args, command, key);
    if (!value) return fail(value.error());
    auto settings = read_compress_settings(**value);
    // The settings reader's own message, such as an unknown preset or a bad length, becomes the
    // complaint after the command and key prefix.
    if (!settings) return fail(argument_error(command, key, settings.error()));
    return std::move(*settings);
}

}  // namespace zantrel::wire
