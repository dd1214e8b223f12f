// Named events to every listener: the page's first, then native ones. Used on
// the main thread only; HostAppHandle brings emissions from other threads here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace zantrel::host {

class EventHub {
public:
    // Runs a script in the page.
    using PageRunner = std::function<void(const std::string& script)>;
    using NativeListener = std::function<void(const std::string& payload_json)>;

    explicit EventHub(PageRunner run_in_page);

    // The page's subscriptions; ids are unique for the hub's lifetime.
    std::uint64_t listen_page(const std::string& event);
    bool unlisten_page(const std::string& event, std::uint64_t id);
    // A new page starts with no subscriptions.
    void forget_page();

    std::uint64_t listen_native(const std::string& event, NativeListener listener);
    bool unlisten_native(std::uint64_t id);

    // Delivers `payload_json` (any JSON text) to every listener of `event`;
    // fails, delivering nothing, when the payload is not JSON.
    Result<void> emit(const std::string& event, const std::string& payload_json);

private:
    PageRunner run_in_page_;
    std::uint64_t next_id_ = 1;
    std::multimap<std::string, std::uint64_t> page_listeners_;
    struct Native {
        std::string event;
        std::uint64_t id;
        NativeListener listener;
    };
    std::vector<Native> native_listeners_;
};

// Event names the host accepts: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(const std::string& name);

// The script that hands one event to the page's client.
Result<std::string> page_event_script(const std::string& event, const std::string& payload_json);

}  // namespace zantrel::host
