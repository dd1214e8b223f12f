// Handing a file to the desktop's opener.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace zantrel::platform {

// Starts `program` (looked up on PATH) with `argument` as its only argument and
// the application's standard streams, without waiting for it; the child is
// reaped in the background so it never lingers as a zombie. The error is the
// system's description of why it could not be started.
Result<void> start_detached(const std::string& program, const std::string& argument);

// Opens `path` with the desktop's default application (kSystemOpener).
Result<void> open_with_system(const std::filesystem::path& path);

}  // namespace zantrel::platform
