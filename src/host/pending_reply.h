// The one answer of a page request. Whoever holds the responder may answer
// from any thread; the first answer wins, later ones are ignored, and a request
// whose every responder is dropped unanswered still rejects the page's call.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "wire/responder.h"

namespace zantrel::host {

// Answers a page's call with a JSON envelope; runs on the main thread.
using EnvelopeSink = std::function<void(std::string envelope)>;

class PendingReply {
public:
    explicit PendingReply(EnvelopeSink sink);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // `value_json` is the answer's JSON text, or the error text.
    void answer(const Result<std::string>& value_json);

private:
    std::atomic<bool> answered_{false};
    EnvelopeSink sink_;
};

inline constexpr const char* kDroppedAnswer = "The command ended without an answer";

// A responder that answers through `reply`; copies share the one answer.
wire::Responder make_responder(std::shared_ptr<PendingReply> reply);

// {"ok":true,"value":<value_json>} or {"ok":false,"error":"<text>"}.
std::string envelope(const Result<std::string>& value_json);

}  // namespace zantrel::host
