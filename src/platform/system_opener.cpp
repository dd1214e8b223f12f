/*
 * Hands a file to kSystemOpener, started detached with the path's string form as its argument.
 */
#include "platform/system_opener.h"

#include "platform/child_process.h"
#include "platform/platform.h"

namespace zantrel::platform {

Result<void> open_with_system(const std::filesystem::path& path) {
    return start_detached(kSystemOpener, path.string());
}

}  // namespace zantrel::platform
