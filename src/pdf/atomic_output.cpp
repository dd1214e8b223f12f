/*
 * Reserves hidden sibling files with O_EXCL, so a name already on disk is never taken, then either
 * renames a finished file onto the destination or hands the reserved name out as an intermediate
 * path. A reservation is an empty file that stays until it is renamed or removed.
 */
#include "pdf/atomic_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/os_error.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

namespace {

std::string random_suffix() {
    // One generator per thread, seeded once; each suffix is the 16 hex digits of one 64-bit draw.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

// Creates `path` only if nothing is there (mode 0666 less the umask, like any new file).
bool create_exclusive(const fs::path& path, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace

Result<fs::path> reserve_sibling_file(const fs::path& destination) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    const std::string name = destination.filename().string();
    std::error_code error;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // For "a/report.pdf" a candidate looks like "a/.report.pdf.<16 hex digits>.part".
        const fs::path candidate = folder / ("." + name + "." + random_suffix() + ".part");
        if (create_exclusive(candidate, error)) return candidate;
        // Only a name clash is retried; any other error, such as a missing folder or no
        // permission, ends the search at once.
        if (error != std::errc::file_exists) return fail(os_error_text(error));
    }
    // After 100 clashes in a row the answer is the file-exists error.
    return fail(os_error_text(std::make_error_code(std::errc::file_exists)));
}

Result<void> write_beside(const fs::path& destination, const std::function<Result<void>(const std::string& path)>& write) {
    auto sibling = reserve_sibling_file(destination);
    if (!sibling) return fail(sibling.error());
    std::error_code ignored;
    auto written = write(sibling->string());
    if (!written) {
        fs::remove(*sibling, ignored);
        return written;
    }
    std::error_code error;
    // The sibling lies in the destination's folder, so the rename happens within one folder and
    // replaces a file already standing there.
    fs::rename(*sibling, destination, error);
    if (error) {
        fs::remove(*sibling, ignored);
        return fail(os_error_text(error));
    }
    return {};
}

Result<std::string> intermediate_path_for(const std::string& output_path) {
    const std::string plain = output_path + ".tmp";
    std::error_code error;
    // "out.pdf.tmp" is claimed only when nothing is there; when it exists, a sibling such as
    // ".out.pdf.tmp.<hex>.part" is reserved instead.
    if (create_exclusive(plain, error)) return plain;
    if (error != std::errc::file_exists) return fail(os_error_text(error));
    auto sibling = reserve_sibling_file(plain);
    if (!sibling) return fail(sibling.error());
    return sibling->string();
}

}  // namespace zantrel::pdf
