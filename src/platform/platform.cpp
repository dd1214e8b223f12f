#include "platform/platform.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>

namespace zantrel::platform {

namespace fs = std::filesystem;

std::optional<fs::path> executable_path() {
    std::error_code ec;
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

fs::path app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local" / "share" / kAppIdentifier;
}

fs::path resource_dir() {
    auto exe = executable_path();
    if (!exe) return fs::current_path();
    fs::path folder = exe->parent_path();
    fs::path installed = folder.parent_path() / "share" / "zantrel";
    std::error_code ec;
    if (folder.filename() == "bin" && fs::is_directory(installed, ec)) return installed;
    return folder;
}

fs::path temp_dir() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    return ec ? fs::path("/tmp") : dir;
}

void share_one_allocator_arena() { mallopt(M_ARENA_MAX, 1); }

void keep_freed_memory_for_reuse() {
    // Blocks above 8 MB are still mapped and unmapped: the document writer holds
    // each stream it writes whole, growing its buffer by doubling, and every
    // smaller step it leaves behind would stay resident until the write ends.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
}

void release_free_memory() { malloc_trim(0); }

std::string random_name_part() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace zantrel::platform
