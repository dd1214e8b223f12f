// An application handle that records every event, with an optional hook run on
// the emitting thread (to act at a precise point of a running command).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "wire/app_handle.h"

namespace zantrel::testing {

struct RecordedEvent {
    std::string name;
    std::string payload;
};

class RecordingAppHandle : public wire::AppHandle {
public:
    explicit RecordingAppHandle(std::filesystem::path resources = {}) : resources_(std::move(resources)) {}

    void emit(const std::string& event, const std::string& payload_json) override {
        std::function<void(const RecordedEvent&)> hook;
        RecordedEvent recorded{event, payload_json};
        {
            std::lock_guard lock(mutex_);
            events_.push_back(recorded);
            hook = hook_;
        }
        if (hook) hook(recorded);
    }

    std::filesystem::path resource_dir() const override { return resources_; }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void set_emit_hook(std::function<void(const RecordedEvent&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

private:
    std::filesystem::path resources_;
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
    std::function<void(const RecordedEvent&)> hook_;
};

}  // namespace zantrel::testing
