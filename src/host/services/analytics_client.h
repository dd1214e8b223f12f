// The usage-analytics client: sends each event the page records to the
// analytics service of the application key's region, one request per event,
// in the order they were recorded, from a thread of its own.
//
// Wire form: POST <endpoint>/api/v0/events with the headers
// "App-Key: <key>" and "Content-Type: application/json", and a JSON array of
// one event {timestamp, sessionId, eventName, systemProps, props}.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "host/services/plugin_services.h"

namespace zantrel::host {

// The service address of the key's region ("A-EU-…", "A-US-…"), or a failure
// naming the key when its region is unknown.
Result<std::string> analytics_region_endpoint(const std::string& app_key);

// A session lasts while events keep coming; an hour of silence starts a new one.
class AnalyticsSession {
public:
    // The session id for an event recorded at `now_seconds`.
    std::string id_at(std::int64_t now_seconds);

private:
    std::string id_;
    std::int64_t last_seen_ = 0;
};

// The JSON body of one event.
nlohmann::json analytics_request_body(const std::string& name, const nlohmann::json& props,
                                      const std::string& session_id, const std::string& timestamp,
                                      const std::string& app_version);

class AnalyticsClient {
public:
    using Done = std::function<void(Result<void>)>;

    explicit AnalyticsClient(AnalyticsSettings settings);
    // Events still queued fail; one being sent is abandoned.
    ~AnalyticsClient();
    AnalyticsClient(const AnalyticsClient&) = delete;
    AnalyticsClient& operator=(const AnalyticsClient&) = delete;

    // Queues the event and comes back at once; `done` runs on the client's
    // thread with the outcome of the request.
    void track(const std::string& name, const nlohmann::json& props, Done done);

private:
    struct Job {
        std::string body;
        Done done;
    };
    void run();
    Result<void> send(const std::string& body);

    AnalyticsSettings settings_;
    Result<std::string> endpoint_;
    AnalyticsSession session_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zantrel::host
