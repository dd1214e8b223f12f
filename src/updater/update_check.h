// The answer of the update check.
#pragma once

#include <string>

namespace zantrel::updater {

struct UpdateCheckResult {
    bool updateAvailable = false;
    std::string currentVersion;
    std::string latestVersion;
    std::string downloadUrl;
    std::string releaseNotes;
    std::string releaseDate;
};

std::string to_json(const UpdateCheckResult& result);

}  // namespace zantrel::updater
