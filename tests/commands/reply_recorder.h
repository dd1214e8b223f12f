// Collects the answers of commands in the order they arrive, and counts how
// often each responder was called.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/responder.h"

namespace zantrel::testing {

struct RecordedReply {
    std::string label;
    bool ok = false;
    std::string text;  // the reply JSON, or the error text
};

class ReplyRecorder {
public:
    wire::Responder responder(std::string label) {
        return [this, label](Result<std::string> reply) {
            std::lock_guard lock(mutex_);
            replies_.push_back({label, reply.ok(), reply.ok() ? *reply : reply.error()});
            arrived_.notify_all();
        };
    }

    // Waits for `count` answers in all; the deadline only keeps a broken build
    // from hanging, it measures nothing.
    std::vector<RecordedReply> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return replies_.size() >= count; });
        return replies_;
    }

    RecordedReply wait_for_one(const std::string& label) {
        std::unique_lock lock(mutex_);
        std::optional<RecordedReply> found;
        arrived_.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& reply : replies_) {
                if (reply.label == label) found = reply;
            }
            return found.has_value();
        });
        return found.value_or(RecordedReply{label, false, "<no answer>"});
    }

    std::vector<RecordedReply> replies() const {
        std::lock_guard lock(mutex_);
        return replies_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<RecordedReply> replies_;
};

}  // namespace zantrel::testing
