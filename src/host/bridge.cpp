// The command bridge: every message the page posts is answered exactly once,
// with a JSON envelope; host and plug-in operations pass the permission check
// first, everything else goes to the command handler.
#include <exception>

#include "host/bridge_message.h"
#include "host/host_impl.h"
#include "host/page_policy.h"
#include "host/pending_reply.h"
#include "host/permission_check.h"

namespace zantrel::host {

namespace {

// Holds the page's reply object until the answer is delivered on the main thread.
//
// The answer travels as the reply's error text, never as a script value: WebKit
// converts a reply value inside its own shared script context, which it drops
// after some idle seconds and makes anew on the next use. A value made in the
// message's context and answered later then belongs to another, older virtual
// machine than the one converting it, and the conversion reads freed or
// foreign memory. Plain text needs no script context at all, so the page's
// client reads the envelope from the rejection's message instead.
std::shared_ptr<PendingReply> pending_reply_for(WebKitScriptMessageReply* reply) {
    struct Target {
        explicit Target(WebKitScriptMessageReply* r) : reply(webkit_script_message_reply_ref(r)) {}
        ~Target() { webkit_script_message_reply_unref(reply); }
        Target(const Target&) = delete;
        Target& operator=(const Target&) = delete;
        WebKitScriptMessageReply* reply;
    };
    auto target = std::make_shared<Target>(reply);
    return std::make_shared<PendingReply>([target](std::string envelope) {
        webkit_script_message_reply_return_error_message(target->reply, envelope.c_str());
    });
}

// Only the application's own page gets this far (handle_bridge_message refuses any other).
void call_plugin(Host::Impl& impl, const WindowRecord& window, const BridgeRequest& request,
                 const wire::Responder& respond) {
    auto address = parse_plugin_command(request.command);
    if (!address) return respond(fail(address.error()));
    auto allowed = check_permission(impl.context.grant, CallOrigin{window.label, true}, address->service,
                                    address->operation, request.args);
    if (!allowed) return respond(fail(allowed.error()));
    const PluginHandler* handler = impl.registry.find(address->service, address->operation);
    if (!handler) return respond(fail("Command " + request.command + " not found"));
    (*handler)(*impl.self, PluginCall{address->service, address->operation, request.args, window.label}, respond);
}

}  // namespace

void handle_bridge_message(Host::Impl& impl, WebKitWebView* view, JSCValue* message, WebKitScriptMessageReply* reply) {
    auto pending = pending_reply_for(reply);
    wire::Responder respond = make_responder(pending);
    const WindowRecord* window = impl.find_window(view);
    const char* uri = webkit_web_view_get_uri(view);
    // Only the app's own page talks to the native side; anything else the view
    // might show gets a refusal and nothing more.
    if (!window || !uri || !is_own_page(uri, impl.context.build))
        return respond(fail("This page may not call the application"));
    if (!jsc_value_is_string(message)) return respond(fail("Invalid bridge message: not a string"));
    char* text = jsc_value_to_string(message);
    auto request = parse_bridge_message(text ? text : "");
    g_free(text);
    if (!request) return respond(fail(request.error()));
    try {
        if (is_plugin_command(request->command)) {
            call_plugin(impl, *window, *request, respond);
        } else if (!impl.handler || !impl.handler(request->command, request->args, respond, *impl.app_handle)) {
            respond(fail("Command " + request->command + " not found"));
        }
    } catch (const std::exception& error) {
        respond(fail(request->command + " failed: " + error.what()));
    }
}

}  // namespace zantrel::host
