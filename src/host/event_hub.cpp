/*
 * Keeps two listener sets under one id counter. Page subscriptions are only counted per event
 * name, because the page's own client fans out to its handlers, while native listeners are
 * callbacks kept in registration order. emit first builds the page script through
 * page_event_script, runs it once if any page subscription exists, then calls each matching native
 * listener with the original text.
 */
#include "host/event_hub.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "common/json_nesting.h"
#include "common/json_text.h"

namespace zantrel::host {

EventHub::EventHub(PageRunner run_in_page) : run_in_page_(std::move(run_in_page)) {}

std::uint64_t EventHub::listen_page(const std::string& event) {
    // The counter is shared by page and native listeners, so no id names one of each, and 0 is
    // never handed out.
    std::uint64_t id = next_id_++;
    page_listeners_.emplace(event, id);
    return id;
}

bool EventHub::unlisten_page(const std::string& event, std::uint64_t id) {
    // Only entries under this event name are searched, so an id registered under another name
    // gives false.
    auto [first, last] = page_listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) {
        if (it->second == id) {
            page_listeners_.erase(it);
            return true;
        }
    }
    return false;
}

void EventHub::forget_page() { page_listeners_.clear(); }

std::uint64_t EventHub::listen_native(const std::string& event, NativeListener listener) {
    std::uint64_t id = next_id_++;
    native_listeners_.push_back({event, id, std::move(listener)});
    return id;
}

bool EventHub::unlisten_native(std::uint64_t id) {
    auto it = std::find_if(native_listeners_.begin(), native_listeners_.end(),
                           [&](const Native& native) { return native.id == id; });
    if (it == native_listeners_.end()) return false;
    native_listeners_.erase(it);
    return true;
}

Result<void> EventHub::emit(const std::string& event, const std::string& payload_json) {
    auto script = page_event_script(event, payload_json);
    if (!script) return fail(script.error());
    // The page's client fans out to its own handlers, so one delivery is enough.
    if (page_listeners_.count(event) > 0 && run_in_page_) run_in_page_(*script);
    // A listener may unlisten while being called; work on a copy.
    auto natives = native_listeners_;
    // Native listeners get payload_json exactly as passed, not the re-serialized text the page
    // receives.
    for (const auto& native : natives)
        if (native.event == event) native.listener(payload_json);
    return {};
}

bool is_valid_event_name(const std::string& name) {
    // Each byte goes through unsigned char, as std::isalnum requires; an empty name is refused.
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Result<std::string> page_event_script(const std::string& event, const std::string& payload_json) {
    // The name is checked before any payload work, so a bad name fails without payload
    // diagnostics.
    if (!is_valid_event_name(event)) return fail("invalid event name");
    // Parsed and written again, so only JSON ever reaches the script.
    // Ordered, so records keep their declared field order.
    if (auto nesting = check_json_nesting(payload_json); !nesting)
        return fail("the payload of " + event + ": " + nesting.error());
    // With exceptions off, bad text gives a discarded value instead of a throw; depth was already
    // bounded above.
    auto payload = nlohmann::ordered_json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return fail("the payload of " + event + " is not JSON");
    return "window.__ZANTREL__ && window.__ZANTREL__.dispatchEvent(" + json_text(nlohmann::ordered_json(event)) + ", " +
           json_text(payload) + ")";
}

}  // namespace zantrel::host
