// plugin:opener|open_url, open_path, reveal_item_in_dir: hands addresses and
// local files to the desktop. Only mail, telephone and web addresses open;
// every local file or folder may (the window's grant checks the same scopes).
#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "common/os_error.h"
#include "host/host.h"
#include "host/page_policy.h"
#include "host/services/plugin_services.h"
#include "host/services/service_args.h"
#include "host/system_open.h"

namespace zantrel::host {

namespace {

namespace fs = std::filesystem;

// Takes ownership of error and frees it; a null error gives "unknown error".
Result<std::string> error_text(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(message);
}

// Opens `uri` with its default application.
void launch(const std::string& uri, wire::Responder respond) {
    launch_uri(uri, [respond = std::move(respond)](Result<void> launched) {
        if (!launched) return respond(fail("Failed to open: " + launched.error()));
        respond(std::string("null"));
    });
}

// A local file or folder that exists, as an absolute path.
Result<fs::path> existing_path(const PluginCall& call, const std::string& key) {
    // A relative path resolves against the working directory before the existence check, and the
    // result is normalized lexically without following symlinks, so "/home/u/./docs/../a.txt"
    // becomes "/home/u/a.txt".
    auto text = string_argument(call, key);
    if (!text) return fail(text.error());
    if (text->empty()) return fail(argument_error(call, key, "the path is empty"));
    std::error_code error;
    fs::path path = fs::absolute(fs::path(*text), error);
    if (error) return fail(*text + ": " + os_error_text(error));
    // fs::exists reports a missing path as false with no error, so "no such file or directory" is
    // supplied for the message; a real error, such as a denied permission, is shown instead.
    if (!fs::exists(path, error))
        return fail(*text + ": " +
                    os_error_text(error ? error : std::make_error_code(std::errc::no_such_file_or_directory)));
    return path.lexically_normal();
}

Result<std::string> file_uri(const fs::path& path) {
    GError* error = nullptr;
    // On failure the GError is handed to error_text, which frees it.
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return error_text(error);
    std::string text(uri);
    g_free(uri);
    return text;
}

void open_url(Host&, const PluginCall& call, wire::Responder respond) {
    auto url = string_argument(call, "url");
    if (!url) return respond(fail(url.error()));
    // Any other scheme is refused before the desktop ever sees the address.
    if (!is_external_scheme(*url)) return respond(fail("Not allowed to open url " + *url));
    launch(*url, std::move(respond));
}

void open_path(Host&, const PluginCall& call, wire::Responder respond) {
    auto path = existing_path(call, "path");
    if (!path) return respond(fail(path.error()));
    auto uri = file_uri(*path);
    if (!uri) return respond(fail(uri.error()));
    launch(*uri, std::move(respond));
}

// Asks the file manager to show the item selected; a desktop without that
// service gets the item's folder opened instead.
void reveal_item_in_dir(Host&, const PluginCall& call, wire::Responder respond) {
    auto path = existing_path(call, "path");
    if (!path) return respond(fail(path.error()));
    auto uri = file_uri(*path);
    auto folder = file_uri(path->parent_path());
    // Both URIs must build; the error reported is that of the item's URI if it failed, otherwise
    // that of the folder's.
    if (!uri || !folder) return respond(fail(uri ? folder.error() : uri.error()));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // Without a session bus the folder is opened instead, the same fallback as when the file
    // manager service fails.
    if (!bus) {
        g_clear_error(&error);
        return launch(*folder, std::move(respond));
    }
    const char* uris[] = {uri->c_str(), nullptr};
    struct Pending {
        wire::Responder respond;
        std::string folder;
    };
    // ShowItems gets the item's URI as a one-element list plus an empty string, and the call times
    // out after 5000 ms. Pending carries the responder and the folder into the callback, which
    // takes ownership and deletes it.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) {
                g_variant_unref(reply);
                return pending->respond(std::string("null"));
            }
            // Any D-Bus error, including a missing service or a timeout, falls back to opening the
            // folder.
            g_clear_error(&error);
            launch(pending->folder, std::move(pending->respond));
        },
        new Pending{std::move(respond), *folder});
    g_object_unref(bus);
}

void install(PluginRegistry& registry) {
    registry.add("opener", "open_url", open_url);
    registry.add("opener", "open_path", open_path);
    registry.add("opener", "reveal_item_in_dir", reveal_item_in_dir);
}

}  // namespace

Plugin opener_plugin() { return {"opener", install}; }

}  // namespace zantrel::host
