// A store file as it may be found on disk: read as entries or set aside, and
// what is read is written back and read again unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <string_view>
#include "host/services/store_file.h"

namespace fs = std::filesystem;

namespace {

fs::path scratch_folder() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path folder = base / ("zantrel-store-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    // Each run (and each job of a long run) leaves nothing behind.
    static const fs::path removed_at_exit = folder;
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(removed_at_exit, ignored);
    });
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrel::host;
    static const fs::path folder = scratch_folder();
    const fs::path file = folder / "settings.json";
    const fs::path aside = folder / (std::string("settings.json") + kDamagedSuffix);
    std::error_code ignored;
    fs::remove(aside, ignored);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    auto entries = read_store_file(file);
    if (!entries || !entries->is_object()) std::abort();
    // A damaged file is moved aside with its bytes intact, never lost.
    if (fs::exists(aside)) {
        if (fs::exists(file) || fs::file_size(aside) != size || !entries->empty()) std::abort();
        return 0;
    }
    if (!write_store_file(file, *entries)) std::abort();
    auto again = read_store_file(file);
    if (!again || *again != *entries || fs::exists(aside)) std::abort();
    return 0;
}
