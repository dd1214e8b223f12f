// The analytics client against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "host/services/analytics_client.h"

namespace zantrel::host {
namespace {

// One captured POST as the server saw it: the request path, the App-Key and Content-Type header
// values, and the raw body.
struct Received {
    std::string path, app_key, content_type, body;
};

// Local HTTP server that records every POST to any path and answers each with the status given at
// construction. Its listen loop runs on a thread of its own, and tests read what arrived through
// received().
class AnalyticsServer {
public:
    explicit AnalyticsServer(int status = 200) {
        // The handler runs on the server's own threads while the test thread may call received(),
        // so each append is made under mutex_.
        server_.Post(".*", [this, status](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            received_.push_back({request.path, request.get_header_value("App-Key"),
                                 request.get_header_value("Content-Type"), request.body});
            response.status = status;
        });
        // Binding to any free port keeps tests from colliding on a fixed one; the chosen port is
        // what address() reports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Bound and listening already: requests queue until the loop runs.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~AnalyticsServer() {
        // A stop before the loop has started would be missed by it.
        while (!server_.is_running()) std::this_thread::yield();
        // stop ends listen_after_bind, which is what lets the join below return.
        server_.stop();
        thread_.join();
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns a copy taken under the lock, so the caller holds a snapshot that handler threads
    // cannot change.
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// Turns the callback-style track into a blocking call: the callback fills a promise and the caller
// waits on its future. The test therefore reads the server's records only after the request has
// finished. The promise is captured by reference, which holds because get() does not return until
// the callback has set it.
Result<void> track(AnalyticsClient& client, const std::string& name, const nlohmann::json& props) {
    std::promise<Result<void>> outcome;
    client.track(name, props, [&](Result<void> sent) { outcome.set_value(std::move(sent)); });
    return outcome.get_future().get();
}

// Two events give two POSTs, each body a one-element JSON array. Both carry the same session id,
// and a null props argument arrives as an empty object.
TEST(AnalyticsClient, PostsEachEventWithKeySessionAndSystemProperties) {
    AnalyticsServer server;
    AnalyticsClient client({"A-EU-1234567890", server.address(), "1.3.0"});
    ASSERT_TRUE(track(client, "file_selected", {{"pageCount", 3}, {"imageCount", 0}}).ok());
    ASSERT_TRUE(track(client, "compression_cancelled", nullptr).ok());

    auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].path, "/api/v0/events");
    EXPECT_EQ(received[0].app_key, "A-EU-1234567890");
    EXPECT_EQ(received[0].content_type, "application/json");
    auto first = nlohmann::json::parse(received[0].body);
    auto second = nlohmann::json::parse(received[1].body);
    ASSERT_TRUE(first.is_array() && first.size() == 1);
    const auto& event = first[0];
    EXPECT_EQ(event["eventName"], "file_selected");
    EXPECT_EQ(event["props"], (nlohmann::json{{"pageCount", 3}, {"imageCount", 0}}));
    EXPECT_EQ(event["systemProps"]["appVersion"], "1.3.0");
    EXPECT_EQ(event["systemProps"]["osName"], "Linux");
    // The timestamp must be UTC with exactly three millisecond digits, in the form
    // YYYY-MM-DDThh:mm:ss.mmmZ.
    EXPECT_TRUE(std::regex_match(event["timestamp"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_FALSE(event["sessionId"].get<std::string>().empty());
    EXPECT_EQ(second[0]["sessionId"], event["sessionId"]);
    EXPECT_EQ(second[0]["eventName"], "compression_cancelled");
    EXPECT_EQ(second[0]["props"], nlohmann::json::object());
}

// Three failure paths, all reported through the callback: an HTTP 500 whose error text names the
// status, an address with nothing listening, and an empty address with a key whose region has no
// endpoint.
TEST(AnalyticsClient, FailuresReachTheCaller) {
    AnalyticsServer refusing(500);
    AnalyticsClient client({"A-EU-1234567890", refusing.address(), "1.3.0"});
    auto refused = track(client, "app_started", nullptr);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("500"), std::string::npos) << refused.error();

    std::string closed_address;
    {
        // The server is destroyed at the end of this scope, so the address it leaves behind has no
        // listener.
        AnalyticsServer gone;
        closed_address = gone.address();
    }
    AnalyticsClient nowhere({"A-EU-1234567890", closed_address, "1.3.0"});
    EXPECT_FALSE(track(nowhere, "app_started", nullptr).ok());

    // With an empty address the endpoint must come from the key's region, and Z-XX has none, so
    // the error quotes the key.
    AnalyticsClient unknown_region({"Z-XX-1234567890", "", "1.3.0"});
    auto unknown = track(unknown_region, "app_started", nullptr);
    ASSERT_FALSE(unknown.ok());
    EXPECT_NE(unknown.error().find("Z-XX-1234567890"), std::string::npos);
}

// The region part of the key picks the endpoint. The session timeout is counted from the last
// event, not the first: from 1000, 4599 (gap 3599) and 8199 (gap exactly 3600) keep the id, while
// 11800 (gap 3601) starts a new one.
TEST(AnalyticsClient, RegionOfTheKeyAndSessionRenewal) {
    EXPECT_EQ(*analytics_region_endpoint("A-EU-1234567890"), "https://eu.aptabase.com");
    EXPECT_EQ(*analytics_region_endpoint("A-US-1234567890"), "https://us.aptabase.com");
    AnalyticsSession session;
    const std::string first = session.id_at(1000);
    EXPECT_EQ(session.id_at(1000 + 3599), first);
    EXPECT_EQ(session.id_at(1000 + 3599 + 3600), first) << "an event an hour after the last keeps the session";
    EXPECT_NE(session.id_at(1000 + 3599 + 3600 + 3601), first);
}

}  // namespace
}  // namespace zantrel::host
