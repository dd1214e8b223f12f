// The open-source notices that ship with the application.
#pragma once

#include <string>

#include "app/app_handle.h"
#include "common/result.h"

namespace zantrel::commands {

inline constexpr const char* kThirdPartyLicensesFile = "THIRD_PARTY_LICENSES.md";

// The whole notices file from the resource folder, read again on every call.
Result<std::string> read_third_party_licenses(const app::AppHandle& app);

}  // namespace zantrel::commands
