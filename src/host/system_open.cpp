#include "host/system_open.h"

#include <gio/gio.h>

namespace zantrel::host {

Result<void> open_with_system(const std::string& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail("Failed to open " + uri + ": " + message);
}

}  // namespace zantrel::host
