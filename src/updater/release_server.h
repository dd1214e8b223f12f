// The release server's addresses and the version this build compares against.
#pragma once

#include <string>
#include <string_view>

namespace zantrel::updater {

// The running build's version, the one a release is compared with.
std::string_view current_version();

// The build-time release server base address, without a trailing "/".
std::string_view release_base_url();

// base + "/latest.json".
std::string manifest_url(std::string_view base_url);

// base + "/" + file name, the name unchanged (no encoding).
std::string installer_url(std::string_view base_url, std::string_view file_name);

}  // namespace zantrel::updater
