// Handing a file to the desktop's opener.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace zantrel::platform {

// Opens `path` with the desktop's default application (kSystemOpener).
Result<void> open_with_system(const std::filesystem::path& path);

}  // namespace zantrel::platform
