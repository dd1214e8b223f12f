/*
 * Checks that EventHub sends each emitted event to the page only when the page has subscribed to
 * it with listen_page, writing it as a dispatchEvent script given to the sink passed at
 * construction. Page delivery comes before native listeners, which are called whether the page has
 * subscribed or not. forget_page drops every page subscription, and ids are not reused afterwards.
 * emit refuses payloads that are not valid JSON or UTF-8, and page_event_script refuses names that
 * cannot be quoted safely, so nothing reaches the page in those cases.
 */
#include <gtest/gtest.h>

#include "host/event_hub.h"

namespace zantrel::host {
namespace {

struct Recorder {
    std::vector<std::string> calls;
    // Page scripts are recorded with a "page " prefix and native calls with "native ", so their
    // order is visible in one list.
    EventHub hub{[this](const std::string& script) { calls.push_back("page " + script); }};
};

TEST(EventHub, DeliversToThePageFirstThenNativeListenersOnlyWhenSubscribed) {
    Recorder r;
    r.hub.listen_native("compress-progress",
                        [&](const std::string& payload) { r.calls.push_back("native " + payload); });
    ASSERT_TRUE(r.hub.emit("compress-progress", R"({"percent":5})").ok());
    ASSERT_EQ(r.calls, std::vector<std::string>{R"(native {"percent":5})"});

    auto id = r.hub.listen_page("compress-progress");
    r.calls.clear();
    ASSERT_TRUE(r.hub.emit("compress-progress", R"({"percent":10.5,"currentImage":1,"totalImages":2})").ok());
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(
        r.calls[0],
        R"(page window.__ZANTREL__ && window.__ZANTREL__.dispatchEvent("compress-progress", {"percent":10.5,"currentImage":1,"totalImages":2}))");
    EXPECT_EQ(r.calls[1].rfind("native ", 0), 0u);

    r.calls.clear();
    // An event with no listener of either kind still succeeds and delivers nothing.
    ASSERT_TRUE(r.hub.emit("show-about", "null").ok());
    EXPECT_TRUE(r.calls.empty());

    EXPECT_TRUE(r.hub.unlisten_page("compress-progress", id));
    // Removing an id a second time returns false.
    EXPECT_FALSE(r.hub.unlisten_page("compress-progress", id));
    r.calls.clear();
    ASSERT_TRUE(r.hub.emit("compress-progress", "{}").ok());
    EXPECT_EQ(r.calls, std::vector<std::string>{"native {}"});
}

TEST(EventHub, ANewPageStartsWithoutSubscriptions) {
    Recorder r;
    auto first = r.hub.listen_page("open-file");
    r.hub.forget_page();
    ASSERT_TRUE(r.hub.emit("open-file", "null").ok());
    EXPECT_TRUE(r.calls.empty());
    EXPECT_NE(r.hub.listen_page("open-file"), first);
}

TEST(EventHub, OnlyJsonReachesThePage) {
    Recorder r;
    r.hub.listen_page("e");
    // Each payload fails to parse as JSON, so emit refuses it before any script is built.
    for (const char* payload : {"", "1); alert(1); (", "{\"a\":", "undefined", "</script>"}) {
        EXPECT_FALSE(r.hub.emit("e", payload).ok()) << payload;
    }
    EXPECT_TRUE(r.calls.empty());
    // Names cannot close the string they are written into.
    EXPECT_FALSE(page_event_script("e\"); alert(1); (\"", "null").ok());
    EXPECT_FALSE(is_valid_event_name(""));
    EXPECT_TRUE(is_valid_event_name("zantrel://drag-drop"));
    // Text that is no UTF-8 is refused, not thrown.
    EXPECT_FALSE(r.hub.emit("e", "\"/tmp/\xff.pdf\"").ok());
    EXPECT_TRUE(r.calls.empty());
}

}  // namespace
}  // namespace zantrel::host
