// Each recognition run keeps its page pictures in a folder of its own inside
// the shared pages folder, so two compressions at once never read or remove
// each other's pages. A run holds a lock on its folder while it lives; the
// system lets go of it when the run's process ends in any way, so the folders
// of killed runs are known as such and swept by the next run.
#pragma once

#include <filesystem>
#include <optional>

#include "common/result.h"
#include "platform/private_folder.h"

namespace zantrel::pdf::ocr {

class RunFolder {
public:
    // Sweeps the folders of ended runs from `root` (a private folder) and makes
    // this run's own; the error is the system's text.
    static Result<RunFolder> create(const std::filesystem::path& root);

    RunFolder(RunFolder&& other) noexcept;
    RunFolder& operator=(RunFolder&&) = delete;
    RunFolder(const RunFolder&) = delete;
    // Removes the folder, and `root` too once no other run uses it.
    ~RunFolder();

    const std::filesystem::path& path() const { return folder_->path(); }
    const platform::PrivateFolder& folder() const { return *folder_; }

private:
    RunFolder(std::filesystem::path root, platform::PrivateFolder folder)
        : root_(std::move(root)), folder_(std::move(folder)) {}

    std::filesystem::path root_;
    std::optional<platform::PrivateFolder> folder_;  // its descriptor holds the lock
};

}  // namespace zantrel::pdf::ocr
