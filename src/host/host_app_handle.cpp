/*
 * Lets commands on any thread emit events: each emission is queued to the main thread with a weak
 * hub reference, and is silently dropped when the hub is gone or its emit fails.
 */
#include "host/host_app_handle.h"

#include "host/main_thread.h"
#include "platform/platform.h"

namespace zantrel::host {

HostAppHandle::HostAppHandle(std::weak_ptr<EventHub> events) : events_(std::move(events)) {}

void HostAppHandle::emit(const std::string& event, const std::string& payload_json) {
    run_on_main([events = events_, event, payload_json]() {
        if (auto hub = events.lock()) (void)hub->emit(event, payload_json);
    });
}

std::filesystem::path HostAppHandle::resource_dir() const { return platform::resource_dir(); }

}  // namespace zantrel::host
