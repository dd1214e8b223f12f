#include "app/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app_menu.h"
#include "app/command_dispatcher.h"
#include "commands/compress.h"
#include "commands/updater.h"
#include "common/diagnostic.h"
#include "host/host.h"
#include "host/services/plugin_services.h"
#include "platform/async_runtime.h"
#include "platform/platform.h"
#include "updater/release_server.h"

namespace zantrel::app {

namespace {

[[noreturn]] void fatal(const std::string& message) {
    write_diagnostic_line(message);
    std::exit(101);
}

struct ContextJob {
    const std::function<config::AppContext()>* build;
    std::optional<config::AppContext> context;
    std::string panic;
};

void* build_context_thread(void* data) {
    auto& job = *static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "gen-ctx-create");
    try {
        job.context = (*job.build)();
    } catch (const std::exception& error) {
        job.panic = error.what();
    } catch (...) {
        job.panic = "unknown failure";
    }
    return nullptr;
}

bool has_option(int argc, char** argv, std::string_view option) {
    for (int i = 1; i < argc; ++i)
        if (argv[i] && option == argv[i]) return true;
    return false;
}

// Under automation a test may point the update commands at its own server.
constexpr const char* kAutomationReleaseServer = "ZANTREL_AUTOMATION_RELEASE_BASE_URL";

std::string release_server(bool automation) {
    const char* chosen = automation ? std::getenv(kAutomationReleaseServer) : nullptr;
    return chosen && *chosen ? std::string(chosen) : std::string(updater::release_base_url());
}

}  // namespace

config::AppContext build_context_on_thread(const std::function<config::AppContext()>& build) {
    ContextJob job{&build, std::nullopt, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, kContextThreadStack);
    pthread_t thread{};
    if (status == 0) status = pthread_create(&thread, &attributes, build_context_thread, &job);
    pthread_attr_destroy(&attributes);
    if (status != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
    pthread_join(thread, nullptr);
    if (!job.context) {
        fatal("thread 'gen-ctx-create' panicked: the generated application context panicked during creation: " +
              job.panic);
    }
    return std::move(*job.context);
}

std::vector<host::Plugin> app_plugins(const config::BuildValues& build) {
    // The order the page relies on them being set up.
    return {host::opener_plugin(), host::dialog_plugin(), host::fs_plugin(),
            host::analytics_plugin({build.analytics_app_key, ZANTREL_ANALYTICS_URL, config::identity().version}),
            host::store_plugin()};
}

int run(int argc, char** argv) {
    platform::share_one_allocator_arena();
    platform::keep_freed_memory_for_reuse();
    host::Builder builder;
    for (auto& plugin : app_plugins(config::build_values())) builder.plugin(std::move(plugin));
    builder.setup(setup_app);
    // Handed over now: the menu bar must be in place before the window exists.
    builder.menu(build_menu_bar);
    // The host owns both for the application's lifetime and lets them go
    // before its application handle, so late tasks still find it.
    // The runtime's last tasks still read the compression state and the
    // updater's setup while the host lets the runtime go, so both are also held
    // here, past the host's end.
    const bool automation = has_option(argc, argv, "--automation");
    auto compression = std::make_shared<commands::CompressionState>();
    auto updater_setup = std::make_shared<commands::UpdaterSetup>();
    updater_setup->release_base_url = release_server(automation);
    auto runtime = std::make_shared<platform::AsyncRuntime>();
    builder.invoke_handler(
        [compression = compression.get(), updater_setup = updater_setup.get(), runtime = runtime.get()](
            const std::string& name, const nlohmann::json& args, wire::Responder respond, wire::AppHandle& app) {
            if (!dispatch_command(name, args, respond, CommandContext{app, *compression, *runtime, *updater_setup}))
                respond(fail(unknown_command_message(name)));
            return true;
        });
    builder.manage(compression);
    builder.manage(updater_setup);
    builder.manage(std::move(runtime));

    config::AppContext context = build_context_on_thread(config::build_context);

    host::HostOptions options;
    options.automation = automation;
    auto application = builder.build(std::move(context), options);
    if (!application) fatal("error while running application: " + application.error());
    host::Host& host = **application;
    int status = host.run();
    // Quitting stops the compressions and transfers still running rather than
    // waiting for them; the host then lets its runtime go, which waits only
    // for the abandoned work to notice.
    compression->cancel_flag->store(true);
    updater_setup->quitting->store(true);
    application->reset();
    return status;
}

}  // namespace zantrel::app
