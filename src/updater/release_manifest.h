// The release server's record of its latest release.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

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

// The most of a manifest body that is read.
inline constexpr std::size_t kManifestSizeLimit = 1024 * 1024;
// The longest a whole fetch may take when `control` sets no deadline of its
// own: a server that trickles its answer must not hold the check for good.
inline constexpr std::chrono::seconds kManifestDeadline{30};

// Fetches and reads `base_url` + "/latest.json" within the limits of `control`;
// the error is the full message for the page.
Result<ReleaseManifest> fetch_release_manifest(std::string_view base_url, const net::HttpControl& control);

}  // namespace zantrel::updater
