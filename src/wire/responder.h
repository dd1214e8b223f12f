// How a command or host service answers the page's request.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"

namespace zantrel::wire {

// Delivers the one answer of a request: the value as JSON text, or the error text.
// May be called on any thread; called exactly once per request that was taken.
using Responder = std::function<void(Result<std::string>)>;

}  // namespace zantrel::wire
