// The architecture commands: what the executable was built for, and whether it
// suits the machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "wire/records_json.h"

namespace zantrel::commands {

// The build architecture, or "Universal (...)" when the running executable is a
// universal binary. Any failure to read it gives the plain build architecture.
std::string get_arch();
// The same test on a given executable file.
std::string arch_of_executable(const std::optional<std::filesystem::path>& executable);

wire::ArchCheckResult check_arch_mismatch();

}  // namespace zantrel::commands
