// GET over libcurl with the body handed over piece by piece as it arrives.
// The client keeps libcurl's defaults for time-outs, redirects and proxies; it
// only limits every request (and any redirect) to http and https.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::updater {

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
};

struct HttpFailure {
    HttpFailureStage stage;
    std::string message;
};

// Sends one GET to `url`; nothing when the whole body was delivered.
std::optional<HttpFailure> http_get_streamed(const std::string& url, const HttpStreamHandlers& handlers);

bool is_success(long status);

// "404 Not Found": the code and its standard reason phrase.
std::string status_line(long status);

}  // namespace zantrel::updater
