// Serves the embedded interface under "zantrel://app/".
#include <libsoup/soup.h>

#include "host/host_impl.h"
#include "host/page_policy.h"

namespace zantrel::host {

namespace {

// Ends the request with a not-found error carrying `message`; WebKit holds its own copy of the
// error, so it is freed here.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// A null URI is checked as an empty one and so fails the test.
bool is_app_host(const char* uri) {
    std::string_view text = uri ? uri : "";
    return is_own_page(text, config::BuildValues{});
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto& impl = *static_cast<Host::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A request to the scheme under any other host is refused before the assets are looked up.
    if (!is_app_host(uri)) {
        finish_not_found(request, "Not found");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path is looked up as an empty one; the asset lookup decides what it serves.
    auto asset = impl.context.assets->serve(path ? path : "");
    if (!asset) {
        finish_not_found(request, asset.error());
        return;
    }
    const std::string content_type = asset->content_type;
    const gsize size = asset->bytes.size();
    // The bytes are moved to the heap so the GBytes can point at them without copying. The free
    // function deletes them when the last reference goes. The size is taken before the move.
    auto* bytes = new std::string(std::move(asset->bytes));
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), size, [](gpointer held) { delete static_cast<std::string*>(held); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream keeps its own reference to the bytes, so this one can be dropped.
    g_bytes_unref(body);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // fetch() sees only the header, not the content type set above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // Each served file carries the host's content policy. nosniff stops the browser from guessing
    // a type other than the one declared.
    soup_message_headers_append(headers, "Content-Security-Policy", impl.content_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void register_app_scheme(Host::Impl& impl) {
    const std::string scheme(kAppScheme);
    // The handler gets a raw pointer to impl and no destroy function, so impl must outlive the web
    // context.
    webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), serve, &impl, nullptr);
    // Secure, so the page counts as a secure context; CORS-enabled for its
    // crossorigin module script. Not local: that breaks module loading.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zantrel::host
