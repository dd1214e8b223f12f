// Which redirects the HTTP client follows: a bounded number, to web addresses
// only, and never from a secure address to a plain one.
#pragma once

#include <string_view>

#include "common/result.h"

namespace zantrel::net {

// The most redirects one request follows.
inline constexpr int kMaxRedirects = 5;

// Whether a response that redirects from `from` to `to` (both absolute) may be
// followed; the error says why not.
Result<void> check_redirect(std::string_view from, std::string_view to);

}  // namespace zantrel::net
