/*
 * Sends usage events to the analytics service over HTTP from one worker thread. track builds the
 * event body at once, with the session id and a UTC timestamp, and queues it under the mutex. run
 * takes the jobs in order, posts each through send, and calls its done callback outside the lock.
 * Destruction sets stopping_, which ends run after the current job, fails anything still queued
 * and lets send abandon a transfer in flight. The plug-in handler turns each outcome into the
 * page's answer.
 */
#include "host/services/analytics_client.h"

#include <sys/utsname.h>

#include <chrono>
#include <clocale>
#include <ctime>
#include <random>

#include "host/services/service_args.h"
#include "net/http_client.h"

namespace zantrel::host {

namespace {

std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// "2026-01-31T12:34:56.789Z"
std::string utc_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Only the sub-second part is kept here; strftime supplies the seconds.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    char out[40];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis));
    return out;
}

std::string os_version() {
    utsname name{};
    return uname(&name) == 0 ? name.release : "";
}

// "en-GB" from LANG=en_GB.UTF-8; empty when the locale says nothing.
std::string user_locale() {
    // The first variable that is set and non-empty wins; "de_DE@euro" becomes "de-DE", and
    // "C.UTF-8" gives empty.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value) continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        if (locale == "C" || locale == "POSIX") return "";
        for (char& c : locale)
            if (c == '_') c = '-';
        return locale;
    }
    return "";
}

constexpr std::int64_t kSessionTimeoutSeconds = 60 * 60;

}  // namespace

Result<std::string> analytics_region_endpoint(const std::string& app_key) {
    // rfind from position 0 is a prefix test: "A-EU-x" picks the EU address, and any key without
    // either prefix fails.
    if (app_key.rfind("A-EU-", 0) == 0) return std::string("https://eu.aptabase.com");
    if (app_key.rfind("A-US-", 0) == 0) return std::string("https://us.aptabase.com");
    return fail("The analytics application key \"" + app_key + "\" names no known region");
}

std::string AnalyticsSession::id_at(std::int64_t now) {
    // A new id on the first event or after more than an hour since the previous one; every event
    // moves last_seen_, so steady activity keeps one id.
    if (id_.empty() || now - last_seen_ > kSessionTimeoutSeconds) {
        static thread_local std::mt19937_64 random{std::random_device{}()};
        // The seconds followed by an eight-digit number from 10000000 to 99999999, so at now 5000
        // something like "500012345678".
        id_ = std::to_string(now) + std::to_string(10000000 + random() % 90000000);
    }
    last_seen_ = now;
    return id_;
}

nlohmann::json analytics_request_body(const std::string& name, const nlohmann::json& props,
                                      const std::string& session_id, const std::string& timestamp,
                                      const std::string& app_version) {
    // Props that are not an object, null included, go out as an empty object.
    nlohmann::json event = {
        {"timestamp", timestamp},
        {"sessionId", session_id},
        {"eventName", name},
        {"systemProps",
         {{"isDebug", false},
          {"locale", user_locale()},
          {"osName", "Linux"},
          {"osVersion", os_version()},
          {"appVersion", app_version},
          {"appBuildNumber", ""},
          {"sdkVersion", "zantrel@" + app_version}}},
        {"props", props.is_object() ? props : nlohmann::json::object()},
    };
    return nlohmann::json::array({event});
}

// An explicit endpoint wins over the key's region; an unknown region is kept as a failure that
// every send reports.
AnalyticsClient::AnalyticsClient(AnalyticsSettings settings)
    : settings_(std::move(settings)),
      endpoint_(settings_.endpoint.empty() ? analytics_region_endpoint(settings_.app_key)
                                           : Result<std::string>(settings_.endpoint)) {
    // Started in the body, after every member it reads is built.
    thread_ = std::thread([this] { run(); });
}

AnalyticsClient::~AnalyticsClient() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so run cannot test its predicate and then sleep through this notify.
        stopping_.store(true);
    }
    ready_.notify_all();
    thread_.join();
}

void AnalyticsClient::track(const std::string& name, const nlohmann::json& props, Done done) {
    // Stamped when recorded, not when sent.
    const std::string body = json_text(
        analytics_request_body(name, props, session_.id_at(now_seconds()), utc_timestamp(), settings_.app_version));
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({body, std::move(done)});
    }
    ready_.notify_one();
}

void AnalyticsClient::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Stopping wins over queued jobs, which then fail below instead of being sent.
            if (stopping_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // done runs without the lock held, so a callback may queue another event through track.
        job.done(send(job.body));
    }
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(jobs_);
    }
    for (auto& job : left) job.done(fail("The application closed before the event was sent"));
}

Result<void> AnalyticsClient::send(const std::string& body) {
    if (!endpoint_) return fail(endpoint_.error());
    net::HttpRequest request{
        *endpoint_ + "/api/v0/events", {"Content-Type: application/json", "App-Key: " + settings_.app_key}, body};
    long status = 0;
    net::HttpStreamHandlers handlers;
    // Only the status code of the answer is kept.
    handlers.on_head = [&status](const net::HttpResponseHead& head) -> Result<void> {
        status = head.status;
        return {};
    };
    // A closing application abandons the event being sent.
    const net::HttpControl control{{std::chrono::milliseconds(10'000), std::chrono::seconds(20), std::nullopt},
                                   &stopping_};
    if (auto failure = net::http_send(request, handlers, control))
        return fail("Failed to send the analytics event: " + failure->message);
    // A transfer that completes with a non-success status still fails the event.
    if (!net::is_success(status)) return fail("The analytics service answered with status " + std::to_string(status));
    return {};
}

namespace {

void install_analytics(const std::shared_ptr<AnalyticsClient>& client, PluginRegistry& registry) {
    registry.add("aptabase", "track_event", [client](Host&, const PluginCall& call, wire::Responder respond) {
        auto name = string_argument(call, "name");
        if (!name) return respond(fail(name.error()));
        auto props = call.args.find("props");
        // Absent and null props pass; any other non-object is refused before anything is queued.
        if (props != call.args.end() && !props->is_null() && !props->is_object())
            return respond(fail(argument_error(call, "props", "expected an object or null")));
        client->track(*name, props == call.args.end() ? nlohmann::json() : *props, [respond](Result<void> sent) {
            // A sent event answers the page with JSON null.
            respond(sent ? Result<std::string>(std::string("null")) : Result<std::string>(fail(sent.error())));
        });
    });
}

}  // namespace

Plugin analytics_plugin(AnalyticsSettings settings) {
    // Made when the host installs the service, so nothing runs before then.
    return {"aptabase", [settings](PluginRegistry& registry) {
                // The handler's copy of the shared pointer keeps the client, and its thread, alive
                // as long as the registry keeps the handler.
                install_analytics(std::make_shared<AnalyticsClient>(settings), registry);
            }};
}

}  // namespace zantrel::host
