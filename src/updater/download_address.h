// Which installer addresses may be downloaded, and the file name each saves under.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::updater {

// The name used when an address ends in "/".
inline constexpr const char* kFallbackFileName = "Zantrel-update";

// The text after the address's last "/" (query and fragment included, nothing
// decoded), or kFallbackFileName when that is empty.
std::string download_file_name(std::string_view url);

// Accepts only an address on the release server (same scheme, host and port,
// no user name or password) whose path lies under the base address's path,
// holds no dot segments or encoded slashes, and whose file name stays inside
// the download folder. The error says why an address was refused.
Result<void> check_download_address(std::string_view base_url, std::string_view url);

}  // namespace zantrel::updater
