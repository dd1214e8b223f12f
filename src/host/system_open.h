// Hands an address to the system's default handler (browser, mail, dialler).
#pragma once

#include <string>

#include "common/result.h"

namespace zantrel::host {

Result<void> open_with_system(const std::string& uri);

}  // namespace zantrel::host
