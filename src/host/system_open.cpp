/*
 * Opens a URI with the desktop's default handler without blocking. The callback is moved to the
 * heap and passed through GIO's asynchronous launch. The completion handler takes ownership of it
 * back, reports success or the GError message, and frees it once it has run.
 */
#include "host/system_open.h"

#include <gio/gio.h>

#include <memory>

namespace zantrel::host {

void launch_uri(const std::string& uri, std::function<void(Result<void>)> done) {
    using Done = std::function<void(Result<void>)>;
    g_app_info_launch_default_for_uri_async(
        uri.c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            // Ownership is taken back first, so the callback is freed on every path out.
            std::unique_ptr<Done> done(static_cast<Done*>(data));
            GError* error = nullptr;
            if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)({});
            std::string message = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            (*done)(fail(message));
        },
        new Done(std::move(done)));
}

}  // namespace zantrel::host
