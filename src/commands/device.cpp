#include "commands/device.h"

#include <array>
#include <fstream>

#include <nlohmann/json.hpp>

#include "common/json_text.h"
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

std::string to_json(const ArchCheckResult& result) {
    nlohmann::ordered_json object;
    object["mismatch"] = result.mismatch;
    object["compiledArch"] = result.compiledArch;
    object["nativeArch"] = result.nativeArch;
    return json_text(object);
}

std::string arch_of_executable(const std::optional<std::filesystem::path>& executable) {
    if (executable && starts_with_universal_magic(*executable)) {
        return std::string("Universal (") + platform::kBuildArch + ")";
    }
    return platform::kBuildArch;
}

std::string get_arch() { return arch_of_executable(platform::executable_path()); }

ArchCheckResult check_arch_mismatch() { return ArchCheckResult{false, "universal", "universal"}; }

}  // namespace zantrel::commands
