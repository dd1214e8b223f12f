/*
 * Reports the architecture the program was built for. "Universal" is added in front when the
 * running executable's first four bytes match one of the table's magic numbers.
 */
#include "commands/device.h"

#include <array>
#include <fstream>

#include "platform/platform.h"

namespace zantrel::commands {

namespace {

// The universal-binary magic numbers 0xCAFEBABE and 0xCAFEBABF, in either byte order.
constexpr std::array<std::array<unsigned char, 4>, 4> kUniversalMagics{{
    {0xCA, 0xFE, 0xBA, 0xBE},
    {0xCA, 0xFE, 0xBA, 0xBF},
    {0xBE, 0xBA, 0xFE, 0xCA},
    {0xBF, 0xBA, 0xFE, 0xCA},
}};

// A file that cannot be opened or is shorter than four bytes counts as not universal.
bool starts_with_universal_magic(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 4> head{};
    if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return false;
    for (const auto& magic : kUniversalMagics) {
        if (head == magic) return true;
    }
    return false;
}

}  // namespace

// A missing executable path or a failed read falls back to plain kBuildArch; a match gives
// "Universal (" + kBuildArch + ")".
std::string arch_of_executable(const std::optional<std::filesystem::path>& executable) {
    if (executable && starts_with_universal_magic(*executable)) {
        return std::string("Universal (") + platform::kBuildArch + ")";
    }
    return platform::kBuildArch;
}

std::string get_arch() { return arch_of_executable(platform::executable_path()); }

wire::ArchCheckResult check_arch_mismatch() { return wire::ArchCheckResult{false, "universal", "universal"}; }

}  // namespace zantrel::commands
