/*
 * Checks the rules on what the webview may show and what it may reach. They cover which URIs load
 * in the window, open externally or are refused, which page URLs the bridge treats as the app's
 * own in release and development builds, and what the content security policy allows. A default
 * BuildValues serves as the release build, with no dev URL; setting dev_url makes it the
 * development build.
 */
#include <gtest/gtest.h>

#include "host/page_policy.h"

namespace zantrel::host {
namespace {

TEST(PagePolicy, OnlyTheAppsOwnContentLoads) {
    const config::BuildValues release{};
    // Each case gives a URI, whether a user gesture started it, and the expected decision. Only
    // the host "app" of the zantrel scheme loads, with any path, query or fragment, and longer
    // hosts are refused. Web, mail and telephone links open externally only after a gesture, and
    // the scheme is matched in any case.
    const struct {
        const char* uri;
        bool gesture;
        Navigation expected;
    } cases[] = {
        {"zantrel://app/", false, Navigation::load},
        {"zantrel://app", false, Navigation::load},
        {"zantrel://app/index.html?x#y", false, Navigation::load},
        {"about:blank", false, Navigation::load},
        {"zantrel://application/", false, Navigation::refuse},
        {"zantrel://app.evil/", false, Navigation::refuse},
        {"zantrel://other/", false, Navigation::refuse},
        {"https://example.com/", true, Navigation::open_externally},
        {"HTTP://example.com/", true, Navigation::open_externally},
        {"mailto:a@b.c", true, Navigation::open_externally},
        {"tel:123", true, Navigation::open_externally},
        {"https://example.com/", false, Navigation::refuse},
        {"file:///etc/passwd", true, Navigation::refuse},
        {"data:text/html,<script>1</script>", true, Navigation::refuse},
        {"javascript:alert(1)", true, Navigation::refuse},
        {"ftp://example.com/", true, Navigation::refuse},
        {"http://127.0.0.1:1420/", false, Navigation::refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.uri, c.gesture, release), c.expected) << c.uri;
}

// The dev URL counts as the app's own page only in a development build, and only for the same
// origin. A longer port (14200) or a host that merely starts with the dev host's text does not
// count.
TEST(PagePolicy, TheBridgeServesOnlyTheAppsOwnPage) {
    config::BuildValues release{};
    EXPECT_TRUE(is_own_page("zantrel://app/", release));
    EXPECT_FALSE(is_own_page("zantrel://appx/", release));
    EXPECT_FALSE(is_own_page("https://example.com/zantrel://app/", release));
    EXPECT_FALSE(is_own_page("http://127.0.0.1:1420/", release));
    config::BuildValues development{};
    development.dev_url = "http://127.0.0.1:1420/";
    EXPECT_TRUE(is_own_page("http://127.0.0.1:1420/index.html", development));
    EXPECT_FALSE(is_own_page("http://127.0.0.1:14200/", development));
    EXPECT_FALSE(is_own_page("http://127.0.0.1:1420.evil.com/", development));
    // The first configured window's page is the scheme URL in a release build and the dev URL when
    // one is set.
    EXPECT_EQ(page_url(config::windows().front(), release), "zantrel://app/");
    EXPECT_EQ(page_url(config::windows().front(), development), "http://127.0.0.1:1420/");
}

// Script sources are the zantrel scheme plus the given hashes, and connect-src adds the
// error-reporting endpoint. Frames are forbidden, and no unsafe-eval or plain http: source
// appears.
TEST(PagePolicy, ContentPolicyAllowsTheSchemeTheScriptHashesAndTheReportingService) {
    config::BuildValues build{};
    build.error_reporting_endpoint = "https://api.rollbar.com";
    std::string policy = content_security_policy({"'sha256-abc='"}, build);
    EXPECT_NE(policy.find("script-src zantrel: 'sha256-abc='"), std::string::npos) << policy;
    EXPECT_NE(policy.find("connect-src zantrel: https://api.rollbar.com"), std::string::npos) << policy;
    EXPECT_NE(policy.find("frame-src 'none'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("http:"), std::string::npos) << policy;
}

}  // namespace
}  // namespace zantrel::host
