/*
 * Makes one page call's answer a JSON envelope and posts it to the sink on the main thread. The
 * copies made by make_responder share one PendingReply, so dropping the last copy runs the
 * destructor.
 */
#include "host/pending_reply.h"

#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "host/main_thread.h"

namespace zantrel::host {

PendingReply::PendingReply(EnvelopeSink sink) : sink_(std::move(sink)) {}

PendingReply::~PendingReply() {
    if (!answered_.load()) answer(fail(kDroppedAnswer));
}

void PendingReply::answer(const Result<std::string>& value_json) {
    // exchange does the check and the mark in one step, so two threads answering at once still
    // send one envelope.
    if (answered_.exchange(true)) return;
    run_on_main([sink = std::move(sink_), text = envelope(value_json)]() { sink(text); });
}

wire::Responder make_responder(std::shared_ptr<PendingReply> reply) {
    return [reply = std::move(reply)](Result<std::string> value_json) { reply->answer(value_json); };
}

std::string envelope(const Result<std::string>& value_json) {
    if (value_json.ok()) {
        // A command that hands over no text answers null rather than breaking the envelope.
        const std::string& value = value_json.value().empty() ? std::string("null") : value_json.value();
        return "{\"ok\":true,\"value\":" + value + "}";
    }
    nlohmann::json error = value_json.error();
    // Going through the JSON library quotes and escapes the error text.
    return "{\"ok\":false,\"error\":" + json_text(error) + "}";
}

}  // namespace zantrel::host
