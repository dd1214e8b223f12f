// Web addresses as the HTTP client reads them: one parser for what is fetched
// and for what is checked before a download.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::net {

struct WebAddressDeleter {
    void operator()(CURLU* address) const { curl_url_cleanup(address); }
};
using WebAddress = std::unique_ptr<CURLU, WebAddressDeleter>;

enum class DotSegments { resolve, keep };

// Parses an absolute address. Blanks and other bytes that an address may not
// hold as they are (a file name with a blank, say) are percent-encoded, so
// the release server's names work unchanged. The error is the parser's
// description.
Result<WebAddress> parse_web_address(std::string_view text, DotSegments dots = DotSegments::resolve);

// `reference` (absolute, or relative as a Location header may give it) read
// against the absolute `base`, as one absolute address.
Result<std::string> resolve_web_address(std::string_view base, std::string_view reference);

// One part of a parsed address (CURLUPART_*), when it is present.
std::optional<std::string> web_address_part(const WebAddress& address, CURLUPart part, unsigned flags = 0);

}  // namespace zantrel::net
