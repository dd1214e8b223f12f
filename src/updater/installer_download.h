// Downloading an installer into the download folder with progress, then opening it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "net/http_client.h"

namespace zantrel::updater {

inline constexpr const char* kDownloadProgressEvent = "download-update-progress";

struct DownloadProgress {
    double percent = 0.0;  // downloadedBytes / totalBytes * 100; 0 when totalBytes is 0
    std::uint64_t downloadedBytes = 0;
    std::uint64_t totalBytes = 0;  // the announced body length; 0 when none
};

// The most an installer may be: a server that sends without end must not fill
// the temporary file system.
inline constexpr std::uint64_t kInstallerSizeLimit = 512ull * 1024 * 1024;

// Called after every piece of the body has been written.
using ProgressSink = std::function<void(const DownloadProgress&)>;
// Starts the opener on the saved file; the error is the system's description.
using InstallerOpener = std::function<Result<void>(const std::filesystem::path&)>;

// Downloads `url`, which must lie under `allowed_base_url`, into
// `temp_root`/zantrel-updates under the address's file name, reporting each
// piece, then opens it. Answers the saved file's path (as UTF-8) or the message
// of the step that failed. The body may be no longer than the response
// announces, nor than `size_limit`. A partial file stays where a transfer broke
// off, but is removed when the transfer was abandoned through `control`'s flag
// (the application is closing; nothing is opened then), when a write failed
// (a full disk stays full otherwise) and when the body outgrew its bound.
Result<std::string> download_installer(std::string_view allowed_base_url, const std::string& url,
                                       const std::filesystem::path& temp_root, const ProgressSink& on_progress,
                                       const InstallerOpener& open_installer, const net::HttpControl& control,
                                       std::uint64_t size_limit = kInstallerSizeLimit);

}  // namespace zantrel::updater
