// The application's one HTTP client (update check, installer download, usage
// events). Every request has a connect time-out and a stall limit (no byte for
// that long ends it) and can be abandoned through a flag that the transfer
// sees at least about once a second; a caller may also bound the whole request
// by a deadline. Redirects are followed by the rules of redirect_policy.h, each
// one checked before it is asked for; TLS and proxies keep libcurl's defaults.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zantrel::net {

struct HttpResponseHead {
    long status = 0;
    std::uint64_t content_length = 0;  // 0 when the response announces none
};

struct HttpStreamHandlers {
    // Called once, when the final response's headers have arrived; an error stops the transfer.
    std::function<Result<void>(const HttpResponseHead&)> on_head;
    // Called for every piece of the body, in order, as the client delivers it;
    // an error stops the transfer.
    std::function<Result<void>(std::string_view piece)> on_piece;
};

enum class HttpFailureStage {
    no_response,  // the address could not be used or no response arrived
    handler,      // a handler refused; the message is the handler's own
    body,         // the response arrived but its body broke off
    cancelled,    // the cancellation flag was set
};

struct HttpLimits {
    std::chrono::milliseconds connect{15'000};
    std::chrono::seconds stall{30};  // whole seconds: the client measures the rate per second
    // The whole request, redirects included; none: as long as data keeps coming.
    std::optional<std::chrono::milliseconds> deadline;
};

// What every request of one caller shares: its limits and the flag that
// abandons it (none: the request cannot be abandoned).
struct HttpControl {
    HttpLimits limits;
    const std::atomic<bool>* cancel = nullptr;
};

struct HttpRequest {
    std::string url;
    std::vector<std::string> headers;      // "Name: value"
    std::optional<std::string> post_body;  // POST with this body; GET when none
};

struct HttpFailure {
    HttpFailureStage stage;
    std::string message;
};

// Sends one request, following redirects; nothing when the whole body of the
// final response was delivered. The handlers see the final response only.
std::optional<HttpFailure> http_send(const HttpRequest& request, const HttpStreamHandlers& handlers,
                                     const HttpControl& control);

// The message of a request abandoned through its flag.
inline constexpr const char* kHttpCancelledMessage = "the application is closing";

bool is_success(long status);

// "404 Not Found": the code and its standard reason phrase.
std::string status_line(long status);

}  // namespace zantrel::net
