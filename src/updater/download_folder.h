// The private folder that downloaded installers are saved in. It lies in the
// shared temporary folder and its files are opened afterwards, so it must be
// this user's own and closed to others, and nothing in it is reached through
// a symbolic link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/private_folder.h"

namespace zantrel::updater {

inline constexpr const char* kDownloadFolderName = "zantrel-updates";

using platform::FileDescriptor;

// An open file in the download folder, written in place.
class DownloadFile {
public:
    explicit DownloadFile(FileDescriptor fd) : fd_(std::move(fd)) {}
    // Writes the whole piece; the error is the system's description.
    Result<void> write(std::string_view piece);
    // Closes the file; the error is the system's description.
    Result<void> close();

private:
    FileDescriptor fd_;
};

class DownloadFolder {
public:
    explicit DownloadFolder(platform::PrivateFolder folder) : folder_(std::move(folder)) {}
    const std::filesystem::path& path() const { return folder_.path(); }
    // Creates `name` in the folder, or empties an existing regular file of that
    // name; the error is the system's description.
    Result<DownloadFile> create_file(const std::string& name) const;
    // Removes `name` from the folder; the error is the system's description.
    Result<void> remove_file(const std::string& name) const;

private:
    platform::PrivateFolder folder_;
};

// Creates (or reuses) `temp_root`/zantrel-updates, private to this user; the
// error is the system's description or why an existing folder was refused.
Result<DownloadFolder> open_download_folder(const std::filesystem::path& temp_root);

}  // namespace zantrel::updater
