// The host's inside, shared by its source files (not for other subsystems).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_app_handle.h"

namespace zantrel::host {

struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Lies over the view until its page has drawn its first screen.
    GtkWidget* cover = nullptr;
    guint cover_timer = 0;
    std::uint64_t ready_listener = 0;
};

struct Host::Impl {
    Host* self = nullptr;
    config::AppContext context;
    HostOptions options;
    std::vector<std::string> plugin_names;
    PluginRegistry registry;
    SetupStep setup;
    MenuFactory menu;
    ManagedState state;
    CommandHandler handler;
    std::string content_policy;

    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    std::shared_ptr<EventHub> events;
    std::unique_ptr<HostAppHandle> app_handle;
    std::vector<WindowRecord> windows;
    int menu_bar_height = 0;
    bool set_up = false;

    const WindowRecord* find_window(std::string_view label) const;
    const WindowRecord* find_window(WebKitWebView* view) const;
};

// The app's own scheme on the web context: the embedded files, never the disk.
void register_app_scheme(Host::Impl& impl);

// The window of `config` with its web view, policies and bridge.
WindowRecord create_window(Host::Impl& impl, const config::WindowConfig& config);

// The bridge: one message posted by the page of `view`.
void handle_bridge_message(Host::Impl& impl, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply);

}  // namespace zantrel::host
