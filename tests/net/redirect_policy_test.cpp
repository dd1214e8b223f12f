/*
 * Runs check_redirect over a table of source and target addresses: an ok result means the redirect
 * is followed, and otherwise the error text must match exactly. Upper-case schemes count like
 * lower-case ones, and https may move to another https host. Targets that are not http or https
 * are refused, as is any step down from https to http.
 */
#include "net/redirect_policy.h"

#include <gtest/gtest.h>

namespace zantrel::net {
namespace {

// The loopback tests of the updater follow real redirects over http; the
// rules that need a secure server are checked here.
TEST(RedirectPolicyTest, FollowsWebAddressesButNeverFromSecureToPlain) {
    struct Case {
        const char* from;
        const char* to;
        const char* refusal;  // nullptr: followed
    };
    const Case cases[] = {
        {"http://a.example/x", "http://b.example/y", nullptr},
        {"http://a.example/x", "https://b.example/y", nullptr},
        {"https://a.example/x", "https://cdn.example/y", nullptr},
        {"HTTPS://a.example/x", "HTTPS://cdn.example/y", nullptr},
        {"https://a.example/x", "http://cdn.example/y", "refused a redirect from https to http"},
        {"https://a.example/x", "HTTP://cdn.example/y", "refused a redirect from https to http"},
        {"http://a.example/x", "ftp://b.example/y", "refused a redirect to an address that is not http or https"},
        {"http://a.example/x", "file:///etc/passwd", "refused a redirect to an address that is not http or https"},
        {"http://a.example/x", "not an address", "refused a redirect to an address that is not http or https"},
    };
    for (const auto& c : cases) {
        // Tags each failure with the pair under test.
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        auto allowed = check_redirect(c.from, c.to);
        if (!c.refusal) {
            EXPECT_TRUE(allowed.ok()) << allowed.error();
        } else {
            ASSERT_FALSE(allowed.ok());
            EXPECT_EQ(allowed.error(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace zantrel::net
