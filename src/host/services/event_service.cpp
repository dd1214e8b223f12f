// plugin:event|listen, unlisten, emit, emit_to: the page's subscriptions and its
// own emissions, delivered like native events.
#include "host/event_hub.h"
#include "host/host.h"
#include "host/services/core_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

// An error for a missing or non-string argument comes back from string_argument unchanged; only a
// name that is present gets checked against the allowed characters.
Result<std::string> event_argument(const PluginCall& call) {
    auto event = string_argument(call, "event");
    if (event && !is_valid_event_name(*event))
        return fail(argument_error(call, "event", "event names may hold only letters, digits, '-', '/', ':' and '_'"));
    return event;
}

// Answers with the id from listen_page, written as decimal text.
void listen(Host& host, const PluginCall& call, wire::Responder respond) {
    auto event = event_argument(call);
    if (!event) return respond(fail(event.error()));
    respond(std::to_string(host.events().listen_page(*event)));
}

void unlisten(Host& host, const PluginCall& call, wire::Responder respond) {
    auto event = event_argument(call);
    if (!event) return respond(fail(event.error()));
    // The id must be an unsigned JSON number, so a negative or fractional value is rejected as an
    // argument error.
    auto id = call.args.find("id");
    if (id == call.args.end() || !id->is_number_unsigned())
        return respond(fail(argument_error(call, "id", "expected a listener id")));
    host.events().unlisten_page(*event, id->get<std::uint64_t>());
    respond(std::string("null"));
}

void emit(Host& host, const PluginCall& call, wire::Responder respond) {
    auto event = event_argument(call);
    if (!event) return respond(fail(event.error()));
    auto payload = call.args.find("payload");
    // A missing payload is sent as JSON null, and a failure from emit goes back to the page as an
    // error.
    auto emitted = host.events().emit(*event, payload == call.args.end() ? "null" : json_text(*payload));
    if (!emitted) return respond(fail(emitted.error()));
    respond(std::string("null"));
}

}  // namespace

void register_event_service(PluginRegistry& registry) {
    registry.add("event", "listen", listen);
    registry.add("event", "unlisten", unlisten);
    registry.add("event", "emit", emit);
    // One window: an emission to any target reaches the same listeners.
    registry.add("event", "emit_to", emit);
}

}  // namespace zantrel::host
