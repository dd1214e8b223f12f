// The release server's record of its latest release.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::updater {

struct ReleaseManifest {
    std::string version;
    std::string date;
    std::map<std::string, std::string> files;  // platform key -> installer file name
    std::string changelog;                     // empty when the manifest has none

    // The installer file name for this platform, when the manifest lists one.
    std::optional<std::string> download_filename() const;
};

// Reads a manifest in its object form or its array form [version, date, files, changelog?].
// The error is the description of what does not parse.
Result<ReleaseManifest> parse_release_manifest(std::string_view json_text);

// Fetches and reads `base_url` + "/latest.json"; the error is the full message for the page.
Result<ReleaseManifest> fetch_release_manifest(std::string_view base_url);

}  // namespace zantrel::updater
