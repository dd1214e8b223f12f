// The open-source notices that ship with the application.
#pragma once

#include <string>

#include "common/result.h"
#include "wire/app_handle.h"

namespace zantrel::commands {

inline constexpr const char* kThirdPartyLicensesFile = "THIRD_PARTY_LICENSES.md";

// The whole notices file from the resource folder, read again on every call.
Result<std::string> read_third_party_licenses(const wire::AppHandle& app);

}  // namespace zantrel::commands
