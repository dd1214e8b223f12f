/*
 * Allows a redirect only when the target parses with an http or https scheme and does not step
 * down from https to http.
 */
#include "net/redirect_policy.h"

#include <optional>
#include <string>

#include "net/web_address.h"

namespace zantrel::net {

namespace {

std::optional<std::string> scheme_of(std::string_view url) {
    auto address = parse_web_address(url);
    if (!address) return std::nullopt;
    return web_address_part(*address, CURLUPART_SCHEME);
}

}  // namespace

Result<void> check_redirect(std::string_view from, std::string_view to) {
    auto target = scheme_of(to);
    if (!target || (*target != "http" && *target != "https"))
        return fail("refused a redirect to an address that is not http or https");
    // When `from` cannot be parsed its scheme is none, which never equals "https", so only the
    // check on the target applies.
    if (scheme_of(from) == "https" && *target == "http") return fail("refused a redirect from https to http");
    return {};
}

}  // namespace zantrel::net
