// Folders of ours under the shared temporary folder. Another local user must not
// be able to plant or swap files in them, so they are private to this user and
// files are written there without following links.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::pdf::ocr {

// Creates `folder` (mode 0700, missing parents too) and refuses one that is a
// symbolic link, not a folder, not this user's own or writable by others.
Result<void> ensure_private_folder(const std::filesystem::path& folder);

// Writes `bytes` to a new file in `folder` and renames it over `name`, so a link
// planted under that name is replaced, never followed. The folder must be private.
Result<void> replace_file_in_private_folder(const std::filesystem::path& folder, const std::string& name,
                                            std::string_view bytes);

}  // namespace zantrel::pdf::ocr
