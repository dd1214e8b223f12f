// The answer of the update check.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace zantrel::updater {

struct UpdateCheckResult {
    bool updateAvailable = false;
    std::string currentVersion;
    std::string latestVersion;
    std::string downloadUrl;
    std::string releaseNotes;
    std::string releaseDate;
};

// Asks the release server at `base_url`. A failed fetch is a failure with the
// fetch's message, never an answer that says nothing is newer: the page must
// not take an unreachable server for a completed check.
Result<UpdateCheckResult> check_for_updates(std::string_view base_url, const net::HttpControl& control);

// Fetches the manifest, then always fails: this build has no native-architecture
// download of its own.
Result<std::string> native_download_url(std::string_view base_url, const net::HttpControl& control);

}  // namespace zantrel::updater
