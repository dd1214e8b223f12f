// The release server's latest.json: any text gives a manifest or a message.
#include <cstdint>
#include <cstdlib>

#include <string_view>
#include "updater/release_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto manifest =
        zantrel::updater::parse_release_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (manifest) {
        (void)manifest->download_filename();
    } else if (manifest.error().empty()) {
        std::abort();
    }
    return 0;
}
