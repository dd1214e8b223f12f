// The application handle the commands use: events from any thread, and the
// shipped resource folder.
#pragma once

#include <memory>

#include "host/event_hub.h"
#include "wire/app_handle.h"

namespace zantrel::host {

class HostAppHandle : public wire::AppHandle {
public:
    explicit HostAppHandle(std::weak_ptr<EventHub> events);
    // Queued to the main thread; lost without error once the host is gone.
    void emit(const std::string& event, const std::string& payload_json) override;
    std::filesystem::path resource_dir() const override;

private:
    std::weak_ptr<EventHub> events_;
};

}  // namespace zantrel::host
