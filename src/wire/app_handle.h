// What the commands need of the running application; the host implements it,
// tests use a recording one.
#pragma once

#include <filesystem>
#include <string>

namespace zantrel::wire {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends `event` with a JSON payload to every listener, the page's first.
    // Callable from any thread; a failure to emit is ignored.
    virtual void emit(const std::string& event, const std::string& payload_json) = 0;
    // The folder that holds the shipped resource files (THIRD_PARTY_LICENSES.md).
    virtual std::filesystem::path resource_dir() const = 0;
};

}  // namespace zantrel::wire
