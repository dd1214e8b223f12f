/*
 * Assembles and runs the GTK application that hosts the web views. Builder collects plug-ins, the
 * setup step, the menu factory, managed state and the command handler. build checks the
 * configuration, opens the display and moves all of it into a heap Impl, which every GLib callback
 * receives as its data pointer. The startup signal installs and measures the menu bar, then
 * activate creates the configured windows and runs the setup step once. Host owns the Impl, runs
 * the loop, tears the windows down afterwards, and drops state and the event hub before the GTK
 * objects.
 */
#include "host/host.h"

#include <cstdio>
#include <cstdlib>

#include "common/diagnostic.h"
#include "host/host_impl.h"
#include "host/page_policy.h"
#include "host/services/core_services.h"

namespace zantrel::host {

const WindowRecord* Host::Impl::find_window(std::string_view label) const {
    for (const auto& record : windows)
        if (record.label == label) return &record;
    return nullptr;
}

const WindowRecord* Host::Impl::find_window(WebKitWebView* view) const {
    for (const auto& record : windows)
        if (record.view == view) return &record;
    return nullptr;
}

namespace {

// Measures a throwaway bar built from the same model so create_window can add its natural height.
// ref_sink takes ownership of the floating widget, so the destroy-then-unref pair frees it.
int menu_bar_height(GMenuModel* model) {
    GtkWidget* bar = gtk_menu_bar_new_from_model(model);
    g_object_ref_sink(bar);
    gtk_widget_show_all(bar);
    int natural = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &natural);
    gtk_widget_destroy(bar);
    g_object_unref(bar);
    return natural;
}

void on_startup(GApplication*, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    // The menu bar must be in place before the first window exists.
    if (!impl.menu) return;
    // The factory returns a new reference, released below once the application has the bar and it
    // has been measured.
    GMenuModel* model = impl.menu();
    if (!model) return;
    gtk_application_set_menubar(impl.application, model);
    impl.menu_bar_height = menu_bar_height(model);
    g_object_unref(model);
}

void on_activate(GApplication*, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    // set_up makes window creation and the setup step happen once per process; later activations,
    // as when a second start hands over, only raise the first window.
    if (impl.set_up) {
        // Started again while running: bring the window forward.
        if (!impl.windows.empty()) gtk_window_present(impl.windows.front().window);
        return;
    }
    impl.set_up = true;
    // Windows are created in configuration order before the setup step, so setup can already find
    // them by label.
    for (const auto& window : impl.context.windows) impl.windows.push_back(create_window(impl, window));
    if (impl.setup) {
        auto done = impl.setup(*impl.self);
        if (!done) {
            write_diagnostic_line("Failed to setup app: " + done.error());
            std::exit(101);
        }
    }
}

WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    // WebDriver's request for a view gets the first window's existing view, or null when no window
    // is left.
    return impl.windows.empty() ? nullptr : impl.windows.front().view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, impl.context.identity.product_name.c_str());
    webkit_application_info_set_version(info, impl.context.version.major, impl.context.version.minor,
                                        impl.context.version.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), &impl);
}

}  // namespace

// Plug-ins accumulate in call order; the setters below replace any earlier value instead.
Builder& Builder::plugin(Plugin plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

Builder& Builder::menu(MenuFactory factory) {
    menu_ = std::move(factory);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Result<std::unique_ptr<Host>> Builder::build(config::AppContext context, HostOptions options) {
    // These checks come before gtk_init_check, so a bad configuration fails without touching the
    // display.
    if (context.windows.empty()) return fail("the configuration names no window");
    if (!context.assets) return fail("the configuration holds no page files");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");

    auto impl = std::make_unique<Host::Impl>();
    impl->context = std::move(context);
    impl->options = options;
    impl->setup = std::move(setup_);
    impl->menu = std::move(menu_);
    impl->state = std::move(state_);
    impl->handler = std::move(handler_);
    impl->content_policy = content_security_policy(impl->context.assets->script_hashes(), impl->context.build);
    // Core services enter the registry before any plug-in installs its own; a plug-in without an
    // install step still has its name recorded.
    register_core_services(impl->registry);
    for (auto& plugin : plugins_) {
        impl->plugin_names.push_back(plugin.name);
        if (plugin.install) plugin.install(impl->registry);
    }

    // The raw pointer stays valid while the Host lives, since moving the unique_ptr leaves the
    // Impl in place. The script runs in every window's view without waiting for a result.
    impl->events = std::make_shared<EventHub>([raw = impl.get()](const std::string& script) {
        for (const auto& record : raw->windows)
            webkit_web_view_evaluate_javascript(record.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    });
    // The handle holds the hub only weakly, so emissions queued after the destructor resets events
    // find nothing.
    impl->app_handle = std::make_unique<HostAppHandle>(impl->events);

    // A second start hands over to the running instance; tests run side by side.
    impl->application =
        gtk_application_new(impl->context.identity.identifier.c_str(),
                            options.automation ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS);
    impl->web_context = webkit_web_context_new();
    register_app_scheme(*impl);
    if (options.automation) {
        webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
        g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
    }
    g_signal_connect(impl->application, "startup", G_CALLBACK(on_startup), impl.get());
    g_signal_connect(impl->application, "activate", G_CALLBACK(on_activate), impl.get());
    // Every signal above carries impl.get(); Host takes over this same Impl, so those pointers
    // stay valid for its lifetime.
    return std::unique_ptr<Host>(new Host(std::move(impl)));
}

// self lets on_activate hand the Host itself to the setup step.
Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->self = this; }

Host::~Host() {
    // The managed state (the task runtime among it) goes first: its last tasks
    // may still answer and emit through the application handle.
    impl_->handler = nullptr;
    impl_->state = ManagedState{};
    // Emissions queued after this find the hub gone and are dropped.
    impl_->events.reset();
    if (impl_->web_context) g_object_unref(impl_->web_context);
    if (impl_->application) g_object_unref(impl_->application);
}

int Host::run() {
    // The host parses no options of its own; start-up has read them.
    char program[] = "zantrel";
    char* argv[] = {program, nullptr};
    // A fixed one-entry argv, so GApplication sees none of the process's arguments.
    int status = g_application_run(G_APPLICATION(impl_->application), 1, argv);
    // The window leaves the screen at once, before anything still running is
    // waited for; late answers and events then find no view and are dropped.
    impl_->events->forget_page();
    // Each window's destroy handler takes its record away.
    while (!impl_->windows.empty()) gtk_widget_destroy(GTK_WIDGET(impl_->windows.back().window));
    // Pushes the pending destroy requests out to the display before returning.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    return status;
}

const config::AppContext& Host::context() const { return impl_->context; }
EventHub& Host::events() { return *impl_->events; }
wire::AppHandle& Host::app_handle() { return *impl_->app_handle; }
bool Host::automation() const { return impl_->options.automation; }
const std::vector<std::string>& Host::plugin_names() const { return impl_->plugin_names; }
GtkApplication* Host::application() const { return impl_->application; }

GtkWindow* Host::window(std::string_view label) const {
    // Null for an unknown label, and before on_activate has created the windows.
    const WindowRecord* record = impl_->find_window(label);
    return record ? record->window : nullptr;
}

WebKitWebView* Host::web_view(std::string_view label) const {
    const WindowRecord* record = impl_->find_window(label);
    return record ? record->view : nullptr;
}

}  // namespace zantrel::host
