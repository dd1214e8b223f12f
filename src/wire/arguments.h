// Reading a command's values out of the page's argument object, with the
// host's own error texts.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "engine/records.h"

namespace zantrel::wire {

// "invalid args `{key}` for command `{command}`: {complaint}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view complaint);

Result<std::string> read_string_argument(const nlohmann::json& args, std::string_view command, const std::string& key);
Result<pdf::CompressSettings> read_settings_argument(const nlohmann::json& args, std::string_view command,
                                                     const std::string& key);

}  // namespace zantrel::wire
