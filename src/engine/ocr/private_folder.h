// The recognition stage's folders under the shared temporary folder: private to
// this user (platform/private_folder.h), a refusal told in the stage's words.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/private_folder.h"

namespace zantrel::pdf::ocr {

// Creates `folder` (mode 0700, missing parents too) or opens the one there,
// refusing one that is a symbolic link, not a folder, not this user's own or
// writable by others ("Refusing the temporary folder X: it is a symbolic link").
Result<platform::PrivateFolder> open_ocr_folder(const std::filesystem::path& folder);

}  // namespace zantrel::pdf::ocr
