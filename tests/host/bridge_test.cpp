// The bridge's pieces that need no window: messages, envelopes, the one answer.
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/bridge_message.h"
#include "host/pending_reply.h"

namespace zantrel::host {
namespace {

// A message is a JSON object with a string cmd. An args value that is missing or null reads as an
// empty object.
TEST(BridgeMessage, ReadsCommandAndArguments) {
    auto request = parse_bridge_message(R"({"cmd":"probe_pdf","args":{"path":"/a.pdf"}})");
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(request->command, "probe_pdf");
    EXPECT_EQ(request->args["path"], "/a.pdf");
    for (const char* text : {R"({"cmd":"get_arch"})", R"({"cmd":"get_arch","args":null})"}) {
        auto bare = parse_bridge_message(text);
        ASSERT_TRUE(bare.ok()) << text;
        EXPECT_TRUE(bare->args.is_object() && bare->args.empty()) << text;
    }
}

// Each of these is refused: unparsable text, a root that is not an object, a cmd that is missing,
// empty or not a string, and an args value that is neither an object nor null.
TEST(BridgeMessage, RefusesWhatNamesNothing) {
    for (const char* text :
         {"", "{", "not json", "[]", "42", "null", R"({"args":{}})", R"({"cmd":""})", R"({"cmd":7})",
          R"({"cmd":["probe_pdf"]})", R"({"cmd":"probe_pdf","args":[1]})", R"({"cmd":"probe_pdf","args":"x"})"}) {
        auto request = parse_bridge_message(text);
        ASSERT_FALSE(request.ok()) << text;
        // rfind with start position 0 can only match at the beginning, so this asserts that the
        // error starts with that text.
        EXPECT_EQ(request.error().rfind("Invalid bridge message", 0), 0u) << text;
    }
}

// The limit is 256 levels. message(254) nests the outer object, the args object and 254 arrays,
// which makes 256 levels and is accepted. message(60000) is refused with the exact error text.
TEST(BridgeMessage, RefusesArgumentsNestedTooDeeply) {
    // Sixty thousand arrays in 120 KB once overflowed the main thread's stack in the value's copy.
    const auto message = [](std::size_t depth) {
        // Builds {"cmd":"probe_pdf","args":{"path":[[…]]}} with depth opening brackets and depth
        // closing brackets.
        return R"({"cmd":"probe_pdf","args":{"path":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
    };
    auto deep = parse_bridge_message(message(60000));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "Invalid bridge message: the JSON nests deeper than 256 levels");
    EXPECT_TRUE(parse_bridge_message(message(254)).ok());
}

// A plugin command is the lowercase prefix "plugin:" followed by service|operation, and both parts
// must be non-empty. The prefix check is case-sensitive.
TEST(BridgeMessage, PluginAddresses) {
    auto address = parse_plugin_command("plugin:window|is_maximized");
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(address->service, "window");
    EXPECT_EQ(address->operation, "is_maximized");
    EXPECT_FALSE(is_plugin_command("probe_pdf"));
    EXPECT_FALSE(is_plugin_command("Plugin:window|close"));
    for (const char* bad : {"plugin:", "plugin:window", "plugin:|close", "plugin:window|"})
        EXPECT_FALSE(parse_plugin_command(bad).ok()) << bad;
}

// On success the value text is placed raw as the value, and empty text becomes null. On failure
// the message becomes a JSON string under error, with its quotes escaped.
TEST(Envelope, CarriesTheValueOrThePlainErrorText) {
    EXPECT_EQ(envelope(std::string(R"({"a":1})")), R"({"ok":true,"value":{"a":1}})");
    EXPECT_EQ(envelope(std::string("")), R"({"ok":true,"value":null})");
    EXPECT_EQ(envelope(fail("Probe task failed: \"x\"")), R"({"ok":false,"error":"Probe task failed: \"x\""})");
    // A file name that is not UTF-8 must not break the answer.
    auto broken = nlohmann::json::parse(envelope(fail("cannot open /tmp/\xff\xfe.pdf")));
    EXPECT_FALSE(broken["ok"].get<bool>());
}

// Runs what other threads queued for the main context.
void drain() {
    // With FALSE the iteration does not block and returns whether it dispatched anything, so the
    // loop stops once the default context is idle.
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

// A responder and its copies share one PendingReply. The first call wins, and later calls are
// dropped, the failure included. Nothing is delivered until drain() runs the main context.
TEST(PendingReply, AnswersExactlyOnce) {
    std::vector<std::string> delivered;
    {
        auto reply = std::make_shared<PendingReply>([&](std::string text) { delivered.push_back(text); });
        wire::Responder respond = make_responder(reply);
        wire::Responder copy = respond;
        respond(std::string("\"first\""));
        copy(fail("second"));
        respond(std::string("\"third\""));
    }
    drain();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], R"({"ok":true,"value":"first"})");
}

// If the last responder is destroyed without answering, here on another thread, the reply still
// delivers exactly one envelope, whose error is kDroppedAnswer.
TEST(PendingReply, ADroppedRequestStillRejectsTheCall) {
    std::vector<std::string> delivered;
    {
        auto reply = std::make_shared<PendingReply>([&](std::string text) { delivered.push_back(text); });
        wire::Responder respond = make_responder(reply);
        // Dropping the test's own reference leaves the responder as the last holder.
        reply.reset();
        // The last holder lets go without answering, as a declined or failed task would.
        std::thread([held = std::move(respond)]() mutable { held = nullptr; }).join();
    }
    drain();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(delivered[0])["error"], kDroppedAnswer);
}

// Four workers answer at once. Only one answer is delivered, and it arrives on the thread that
// drains the main context, not on any worker.
TEST(PendingReply, AnswersFromAWorkerArriveOnTheMainThread) {
    const auto main_thread = std::this_thread::get_id();
    std::vector<std::thread::id> delivered_on;
    auto reply =
        std::make_shared<PendingReply>([&](std::string) { delivered_on.push_back(std::this_thread::get_id()); });
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([respond = make_responder(reply)] { respond(std::string("null")); });
    for (auto& worker : workers) worker.join();
    // Drops the test's own reference before draining, so the responders the workers held are the
    // only other holders.
    reply.reset();
    drain();
    ASSERT_EQ(delivered_on.size(), 1u);
    EXPECT_EQ(delivered_on[0], main_thread);
}

}  // namespace
}  // namespace zantrel::host
