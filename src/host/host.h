// The web-view host on GTK 3 + WebKitGTK: the application, its window and web
// view, the page served from memory, the command bridge, events and the
// permission check. The start-up assembles it through a Builder.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_config.h"
#include "host/event_hub.h"
#include "host/plugin_registry.h"
#include "wire/app_handle.h"
#include "wire/responder.h"

namespace zantrel::host {

class Host;

// Handles a page command that is no host or plug-in operation; false declines it.
using CommandHandler = std::function<bool(const std::string& name, const nlohmann::json& args, wire::Responder respond,
                                          wire::AppHandle& app)>;
// Runs once, on the main thread, when the loop is ready and the window exists.
using SetupStep = std::function<Result<void>(Host& host)>;
// Builds the application's menu bar (a new reference); called before any window exists.
using MenuFactory = std::function<GMenuModel*()>;

struct HostOptions {
    // Lets WebDriver drive the window (end-to-end tests).
    bool automation = false;
};

// Values kept for the application's lifetime, one per type.
class ManagedState {
public:
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return values_.emplace(std::type_index(typeid(T)), std::move(value)).second;
    }
    template <class T>
    T* get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> values_;
};

class Builder {
public:
    Builder& plugin(Plugin plugin);
    Builder& setup(SetupStep step);
    Builder& menu(MenuFactory factory);
    // False, and nothing kept, when a value of the same type is already managed.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return state_.manage(std::move(value));
    }
    Builder& invoke_handler(CommandHandler handler);

    // Fails with the host's error when the application cannot be built
    // (no display, no window in the configuration).
    Result<std::unique_ptr<Host>> build(config::AppContext context, HostOptions options);

private:
    std::vector<Plugin> plugins_;
    SetupStep setup_;
    MenuFactory menu_;
    ManagedState state_;
    CommandHandler handler_;
};

class Host {
public:
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Runs the event loop on the calling thread until the application quits;
    // gives the process exit status.
    int run();

    const config::AppContext& context() const;
    EventHub& events();
    wire::AppHandle& app_handle();
    // Under automation WebDriver answers the page's script dialogs itself, so a
    // dialog service must leave them alone then.
    bool automation() const;
    // The plug-in services in the order they were registered.
    const std::vector<std::string>& plugin_names() const;

    GtkApplication* application() const;
    // Null when no window has this label (or before the loop is ready).
    GtkWindow* window(std::string_view label) const;
    WebKitWebView* web_view(std::string_view label) const;

    struct Impl;

private:
    friend class Builder;
    explicit Host(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zantrel::host
