// Each recognition run keeps its page pictures in a folder of its own inside
// the shared pages folder, so two compressions at once never read or remove
// each other's pages. A run holds a lock on its folder while it lives; the
// system lets go of it when the run's process ends in any way, so the folders
// of killed runs are known as such and swept by the next run.
#pragma once

#include <filesystem>

#include "common/result.h"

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

    const std::filesystem::path& path() const { return path_; }

private:
    RunFolder(std::filesystem::path root, std::filesystem::path path, int lock)
        : root_(std::move(root)), path_(std::move(path)), lock_(lock) {}

    std::filesystem::path root_;
    std::filesystem::path path_;
    int lock_ = -1;  // the folder itself, locked
};

}  // namespace zantrel::pdf::ocr
