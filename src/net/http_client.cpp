/*
 * Sends one HTTP request through libcurl and follows redirects itself, one exchange at a time, so
 * each hop can be checked before it is taken. http_send loops over exchange_once, which builds a
 * fresh curl handle whose callbacks share a Transfer record. on_header tracks the current
 * response's Location and, at the end of a final header block, either records a redirect and stops
 * the transfer or passes the status and length to the caller's on_head. on_body then streams
 * pieces to on_piece. Cancellation is polled in the progress callback, and one deadline covers all
 * hops together.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "net/redirect_policy.h"
#include "net/web_address.h"

namespace zantrel::net {

namespace {

bool curl_ready() {
    // A function-local static initialises curl once, on the first request from any thread. A
    // failed initialisation is remembered and never retried.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The state that one exchange's curl callbacks share. It lives on exchange_once's stack for the
// whole transfer.
struct Transfer {
    CURL* curl = nullptr;
    const std::string* url = nullptr;     // the address of this exchange
    std::optional<std::string> location;  // the Location header of the response at hand
    const HttpStreamHandlers* handlers = nullptr;
    const std::atomic<bool>* cancel = nullptr;
    // Set before on_head is called, so the caller's head handler runs at most once per exchange.
    bool head_sent = false;
    // The caller's own reason for stopping, kept apart from curl's errors.
    std::optional<std::string> refusal;
    std::optional<std::string> redirect;  // where a redirecting response points
};

// 300 and 304 are left out, so they reach the caller as final responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Gives 0 when no response has been received yet.
long response_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The length is reported only when the server declared a positive one; an unknown length gives -1
// and is left out.
bool send_head(Transfer& transfer) {
    transfer.head_sent = true;
    HttpResponseHead head;
    head.status = response_status(transfer.curl);
    curl_off_t length = -1;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        head.content_length = static_cast<std::uint64_t>(length);
    // With no head handler, every response is accepted.
    if (!transfer.handlers->on_head) return true;
    auto accepted = transfer.handlers->on_head(head);
    if (!accepted) transfer.refusal = accepted.error();
    return accepted.ok();
}

// The value of a "Location:" header line, without the line's end.
std::optional<std::string_view> location_of(std::string_view line) {
    // The header name is matched without regard to case. Example: "LOCATION:  /next\r\n" gives
    // "/next", and "Location:\r\n" gives an empty value.
    constexpr std::string_view name = "location:";
    if (line.size() < name.size()) return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return std::nullopt;
    line.remove_prefix(name.size());
    const auto first = line.find_first_not_of(" \t");
    const auto last = line.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last < first) return std::string_view();
    return line.substr(first, last - first + 1);
}

// Every header line of every response passes through here, interim and redirect responses
// included. Returning less than the line's size makes curl stop the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // Each response (interim ones too) starts with its status line.
    if (line.starts_with("HTTP/")) transfer.location.reset();
    // Only the last Location line of the current block counts.
    if (auto location = location_of(line)) transfer.location = std::string(*location);
    // A blank line ends a header block; interim (1xx) blocks are passed over.
    if ((line == "\r\n" || line == "\n") && !transfer.head_sent && response_status(transfer.curl) >= 200) {
        // A redirect's body is never read: the transfer ends here and the
        // caller decides whether to follow.
        if (is_redirect(response_status(transfer.curl)) && transfer.location && !transfer.location->empty()) {
            // A relative Location is resolved against the address of this exchange.
            auto target = resolve_web_address(*transfer.url, *transfer.location);
            if (!target) {
                transfer.refusal = "the redirect's address cannot be read: " + target.error();
                return 0;
            }
            transfer.redirect = std::move(*target);
            // Returning 0 makes curl stop with a write error. exchange_once checks the recorded
            // redirect before curl's code, so the redirect is what the caller sees.
            return 0;
        }
        // A redirect status without a usable Location is treated as the final response.
        if (!send_head(transfer)) return 0;
    }
    return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // Sends the head here too, if the header pass did not.
    if (!transfer.head_sent && !send_head(transfer)) return 0;
    if (!transfer.handlers->on_piece) return size * count;
    auto written = transfer.handlers->on_piece(std::string_view(data, size * count));
    if (!written) {
        transfer.refusal = written.error();
        return 0;
    }
    return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& transfer = *static_cast<const Transfer*>(user);
    // Any nonzero return stops the transfer with CURLE_ABORTED_BY_CALLBACK; the flag is polled as
    // the transfer runs.
    return transfer.cancel && transfer.cancel->load() ? 1 : 0;
}

struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one exchange with one address gave: a failure, a redirect to follow, or
// the delivered final response (neither).
struct Exchange {
    // Set when the exchange failed; redirect and status are then unused.
    std::optional<HttpFailure> failure;
    // The resolved address to try next; it is followed only when no failure is set.
    std::optional<std::string> redirect;
    long status = 0;
};

Exchange failed(HttpFailureStage stage, std::string message) {
    return {HttpFailure{stage, std::move(message)}, std::nullopt, 0};
}

// Each call uses a new handle, so no connection or state from an earlier hop is reused. A nullopt
// time_left means there is no overall deadline.
Exchange exchange_once(const std::string& url, const HttpRequest& request, bool post,
                       const HttpStreamHandlers& handlers, const HttpControl& control,
                       std::optional<std::chrono::milliseconds> time_left) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return failed(HttpFailureStage::no_response, "could not create the HTTP client");

    Transfer transfer;
    transfer.curl = curl.get();
    transfer.url = &url;
    transfer.handlers = &handlers;
    transfer.cancel = control.cancel;
    char error_text[CURL_ERROR_SIZE] = {};

    // The parsed address is handed to curl as it stands, so curl sends to exactly what
    // parse_web_address accepted.
    auto address = parse_web_address(url);
    if (!address) return failed(HttpFailureStage::no_response, address.error());

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_CURLU, address->get());
    // Only web addresses: a download is later opened.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one checked exchange at a time.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    // Worker threads must not receive the resolver's alarm signals.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // A proxy's CONNECT reply is not passed to on_header, so its 200 is never taken for the
    // server's response.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // A silent or stalled server ends the request instead of holding it for good.
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(control.limits.connect.count()));
    // A transfer is ended when it runs slower than one byte per second for the stall limit.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(control.limits.stall.count()));
    if (time_left) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(time_left->count()));
    // Progress reporting is on only so that on_progress can poll the cancel flag.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    // The list must outlive curl_easy_perform; it is freed when this function returns.
    std::unique_ptr<curl_slist, HeaderListDeleter> headers;
    for (const auto& header : request.headers) {
        // The list is handed to curl and taken back as curl answers it: the longer
        // list, or the same one when the append failed.
        curl_slist* list = headers.release();
        curl_slist* longer = curl_slist_append(list, header.c_str());
        headers.reset(longer != nullptr ? longer : list);
        if (!longer) return failed(HttpFailureStage::no_response, "out of memory");
    }
    if (headers) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // After a 301, 302 or 303, http_send clears post, so that hop is sent without a body.
    if (post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size()));
    }

    CURLcode code = curl_easy_perform(handle);
    const long status = response_status(handle);
    // Cancellation is checked first, because it can happen at any stage.
    if (code == CURLE_ABORTED_BY_CALLBACK) return failed(HttpFailureStage::cancelled, kHttpCancelledMessage);
    if (transfer.redirect) return {std::nullopt, transfer.redirect, status};
    // A refusal by the caller's handler counts even when curl reports a write error.
    if (transfer.refusal) return failed(HttpFailureStage::handler, *transfer.refusal);
    if (code == CURLE_OK) {
        // A response with no body and no blank header line still gets its head reported once.
        if (!transfer.head_sent && !send_head(transfer)) return failed(HttpFailureStage::handler, *transfer.refusal);
        return {std::nullopt, std::nullopt, status};
    }
    std::string message = error_text[0] ? error_text : curl_easy_strerror(code);
    // After the head has gone out, a failure lies in the body; before it, there was no response to
    // speak of.
    return failed(transfer.head_sent ? HttpFailureStage::body : HttpFailureStage::no_response, message);
}

}  // namespace

// Returns nullopt when the final response was delivered to the handlers. Its status is available
// only through on_head.
std::optional<HttpFailure> http_send(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                     const HttpControl& control) {
    // A request cancelled before it starts is refused without contacting the network.
    if (control.cancel && control.cancel->load())
        return HttpFailure{HttpFailureStage::cancelled, kHttpCancelledMessage};
    if (!curl_ready()) return HttpFailure{HttpFailureStage::no_response, "could not initialise the HTTP client"};

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::string url = request.url;
    bool post = request.post_body.has_value();
    // Example: with a deadline of 5000 ms and 4200 ms already spent, the next hop gets 800 ms.
    for (int redirects = 0;; ++redirects) {
        std::optional<std::chrono::milliseconds> time_left;
        if (control.limits.deadline) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            // At least a millisecond: curl reads 0 as "no limit".
            time_left = std::max(*control.limits.deadline - spent, std::chrono::milliseconds(1));
        }
        // Each hop is a full exchange with its own handle; the handlers of the hop that finishes
        // last see the final response.
        Exchange exchange = exchange_once(url, request, post, handlers, control, time_left);
        if (exchange.failure) return exchange.failure;
        if (!exchange.redirect) return std::nullopt;
        // Up to kMaxRedirects redirects are followed; the one after that fails the request.
        if (redirects == kMaxRedirects)
            return HttpFailure{HttpFailureStage::no_response,
                               "too many redirects (more than " + std::to_string(kMaxRedirects) + ")"};
        // Each hop is checked against the address it came from before it is taken.
        if (auto allowed = check_redirect(url, *exchange.redirect); !allowed)
            return HttpFailure{HttpFailureStage::no_response, allowed.error()};
        // As browsers do: a form sent to a moved address is asked for again without its body.
        if (exchange.status == 301 || exchange.status == 302 || exchange.status == 303) post = false;
        // The next hop uses the resolved address. Any redirect status not cleared above keeps the
        // method and body.
        url = std::move(*exchange.redirect);
    }
}

// Only 2xx counts; a 3xx that reaches here is not a success.
bool is_success(long status) { return status >= 200 && status <= 299; }

// Example: 404 gives "404 Not Found", and a code not in the table, such as 299, gives just "299".
std::string status_line(long status) {
    const char* reason = nullptr;
    switch (status) {
        case 100: reason = "Continue"; break;
        case 101: reason = "Switching Protocols"; break;
        case 102: reason = "Processing"; break;
        case 103: reason = "Early Hints"; break;
        case 200: reason = "OK"; break;
        case 201: reason = "Created"; break;
        case 202: reason = "Accepted"; break;
        case 203: reason = "Non-Authoritative Information"; break;
        case 204: reason = "No Content"; break;
        case 205: reason = "Reset Content"; break;
        case 206: reason = "Partial Content"; break;
        case 207: reason = "Multi-Status"; break;
        case 208: reason = "Already Reported"; break;
        case 226: reason = "IM Used"; break;
        case 300: reason = "Multiple Choices"; break;
        case 301: reason = "Moved Permanently"; break;
        case 302: reason = "Found"; break;
        case 303: reason = "See Other"; break;
        case 304: reason = "Not Modified"; break;
        case 305: reason = "Use Proxy"; break;
        case 307: reason = "Temporary Redirect"; break;
        case 308: reason = "Permanent Redirect"; break;
        case 400: reason = "Bad Request"; break;
        case 401: reason = "Unauthorized"; break;
        case 402: reason = "Payment Required"; break;
        case 403: reason = "Forbidden"; break;
        case 404: reason = "Not Found"; break;
        case 405: reason = "Method Not Allowed"; break;
        case 406: reason = "Not Acceptable"; break;
        case 407: reason = "Proxy Authentication Required"; break;
        case 408: reason = "Request Timeout"; break;
        case 409: reason = "Conflict"; break;
        case 410: reason = "Gone"; break;
        case 411: reason = "Length Required"; break;
        case 412: reason = "Precondition Failed"; break;
        case 413: reason = "Payload Too Large"; break;
        case 414: reason = "URI Too Long"; break;
        case 415: reason = "Unsupported Media Type"; break;
        case 416: reason = "Range Not Satisfiable"; break;
        case 417: reason = "Expectation Failed"; break;
        case 418: reason = "I'm a teapot"; break;
        case 421: reason = "Misdirected Request"; break;
        case 422: reason = "Unprocessable Entity"; break;
        case 423: reason = "Locked"; break;
        case 424: reason = "Failed Dependency"; break;
        case 425: reason = "Too Early"; break;
        case 426: reason = "Upgrade Required"; break;
        case 428: reason = "Precondition Required"; break;
        case 429: reason = "Too Many Requests"; break;
        case 431: reason = "Request Header Fields Too Large"; break;
        case 451: reason = "Unavailable For Legal Reasons"; break;
        case 500: reason = "Internal Server Error"; break;
        case 501: reason = "Not Implemented"; break;
        case 502: reason = "Bad Gateway"; break;
        case 503: reason = "Service Unavailable"; break;
        case 504: reason = "Gateway Timeout"; break;
        case 505: reason = "HTTP Version Not Supported"; break;
        case 506: reason = "Variant Also Negotiates"; break;
        case 507: reason = "Insufficient Storage"; break;
        case 508: reason = "Loop Detected"; break;
        case 510: reason = "Not Extended"; break;
        case 511: reason = "Network Authentication Required"; break;
    }
    std::string line = std::to_string(status);
    if (reason) line += std::string(" ") + reason;
    return line;
}

}  // namespace zantrel::net
