/*
 * Wraps libcurl's URL handle: text is parsed into an owned CURLU, a relative reference is resolved
 * by setting it onto a parsed base, and parts are read back as copies of libcurl's allocated text.
 */
#include "net/web_address.h"

namespace zantrel::net {

Result<WebAddress> parse_web_address(std::string_view text, DotSegments dots) {
    // A NUL would end the address early for the parser.
    if (text.find('\0') != std::string_view::npos) return fail("the address holds a NUL character");
    WebAddress address(curl_url());
    if (!address) return fail("out of memory");
    unsigned flags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    // Keep leaves "." and ".." path segments as written instead of collapsing them.
    if (dots == DotSegments::keep) flags |= CURLU_PATH_AS_IS;
    CURLUcode code = curl_url_set(address.get(), CURLUPART_URL, std::string(text).c_str(), flags);
    if (code != CURLUE_OK) return fail(curl_url_strerror(code));
    return address;
}

Result<std::string> resolve_web_address(std::string_view base, std::string_view reference) {
    auto address = parse_web_address(base);
    if (!address) return fail(address.error());
    if (reference.find('\0') != std::string_view::npos) return fail("the address holds a NUL character");
    // Setting a URL onto a handle that already holds the base makes libcurl resolve a relative
    // reference against it; CURLU_NON_SUPPORT_SCHEME lets a target whose scheme libcurl does not
    // handle still resolve.
    CURLUcode code = curl_url_set(address->get(), CURLUPART_URL, std::string(reference).c_str(),
                                  CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
    if (code != CURLUE_OK) return fail(curl_url_strerror(code));
    auto resolved = web_address_part(*address, CURLUPART_URL);
    if (!resolved) return fail("the address cannot be written out");
    return *resolved;
}

std::optional<std::string> web_address_part(const WebAddress& address, CURLUPart part, unsigned flags) {
    char* text = nullptr;
    // A part that is absent or cannot be read yields none; otherwise the text is copied and then
    // freed with curl_free.
    if (curl_url_get(address.get(), part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string copy = text;
    curl_free(text);
    return copy;
}

}  // namespace zantrel::net
