// plugin:app|version, name, identifier, bundle_type, host_version.
#include "host/host.h"
#include "host/services/core_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

// Wraps a getter into a handler that answers at once with the value as JSON text, so strings reach
// the page quoted.
PluginHandler answer(std::function<nlohmann::json(const Host&)> value) {
    return [value](Host& host, const PluginCall&, wire::Responder respond) { respond(json_text(value(host))); };
}

}  // namespace

void register_app_info_service(PluginRegistry& registry) {
    // add returns false for a duplicate, which is ignored here, so an earlier registration keeps
    // its handler.
    registry.add("app", "version", answer([](const Host& host) { return host.context().identity.version; }));
    registry.add("app", "name", answer([](const Host& host) { return host.context().identity.product_name; }));
    registry.add("app", "identifier", answer([](const Host& host) { return host.context().identity.identifier; }));
    // Run from a build tree or an installed prefix, never from a package bundle.
    registry.add("app", "bundle_type", answer([](const Host&) { return nlohmann::json(nullptr); }));
    registry.add("app", "host_version", answer([](const Host&) {
                     // The running WebKit library's version as "major.minor.micro", answered as a
                     // JSON string.
                     return std::to_string(webkit_get_major_version()) + "." +
                            std::to_string(webkit_get_minor_version()) + "." +
                            std::to_string(webkit_get_micro_version());
                 }));
}

}  // namespace zantrel::host
