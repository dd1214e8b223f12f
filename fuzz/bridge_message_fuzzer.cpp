// What the page posts to the host: any text gives a request or a message.
#include <cstdint>
#include <cstdlib>

#include <string_view>
#include "host/bridge_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrel::host;
    auto request = parse_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!request) return 0;
    if (request->command.empty() || !request->args.is_object()) std::abort();
    if (is_plugin_command(request->command)) {
        auto address = parse_plugin_command(request->command);
        if (address && (address->service.empty() || address->operation.empty())) std::abort();
    }
    return 0;
}
