/*
 * Maps store names to files under the data folder, and reads and writes those files.
 * store_file_path refuses any name that could leave the folder. read_store_file reads a missing
 * file as an empty object, and moves a file that does not parse to a JSON object to a ".damaged"
 * copy before starting empty. write_store_file writes a fresh temporary file beside the target,
 * syncs it and renames it over the target, so the target holds either the old text or the new.
 * Nothing here orders two writes to the same file; that is left to the caller.
 */
#include "host/services/store_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/diagnostic.h"
#include "common/json_nesting.h"
#include "common/json_text.h"
#include "common/os_error.h"

namespace zantrel::host {

namespace fs = std::filesystem;

// Examples: "notes/a.json" gives data_dir/notes/a.json, while "../a.json", "/etc/a" and "notes/"
// (no file name) are refused.
Result<fs::path> store_file_path(const fs::path& data_dir, const std::string& name) {
    if (name.empty()) return fail("The store path is empty");
    // An embedded NUL would cut the path short when it reaches the operating system.
    if (name.find('\0') != std::string::npos) return fail("The store path \"" + name + "\" is not valid");
    const fs::path relative(name);
    if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return fail("The store path \"" + name + "\" must be relative to the application's data folder");
    // Every component is checked, so "a/../../b" is refused even though it starts inside the
    // folder.
    for (const auto& part : relative)
        if (part == "..") return fail("The store path \"" + name + "\" leaves the application's data folder");
    if (!relative.has_filename()) return fail("The store path \"" + name + "\" names no file");
    return data_dir / relative;
}

Result<StoreData> read_store_file(const fs::path& file) {
    std::error_code error;
    // Without an error code, fs::exists reports a missing file as false; the error is set only
    // when the check itself failed, for example on a permission problem.
    if (!fs::exists(file, error)) {
        if (error) return fail("Cannot read the store " + file.string() + ": " + os_error_text(error));
        return StoreData::object();
    }
    if (!fs::is_regular_file(file, error))
        return fail("Cannot read the store " + file.string() + ": " +
                    (error ? os_error_text(error) : std::string("it is not a file")));
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail("Cannot read the store " + file.string() + ": " + os_error_text(errno));
    // The file is read whole into memory before parsing, so its size is bounded only by memory.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("Cannot read the store " + file.string() + ": " + os_error_text(errno));
    in.close();
    // A store nested too deeply is damaged like any other unreadable one.
    auto data =
        check_json_nesting(text) ? StoreData::parse(text, nullptr, false) : StoreData(StoreData::value_t::discarded);
    if (!data.is_discarded() && data.is_object()) return data;
    // Keep what was there for the user to recover; the next save starts afresh.
    fs::path aside = file;
    // For example, "prefs.json" is moved to "prefs.json.damaged", which replaces any earlier
    // damaged copy of the same store.
    aside += kDamagedSuffix;
    fs::rename(file, aside, error);
    if (error)
        return fail("The store " + file.string() + " is damaged and cannot be set aside: " + os_error_text(error));
    write_diagnostic_line("The store " + file.string() + " was damaged; it was moved to " + aside.string() +
                          " and starts empty");
    return StoreData::object();
}

namespace {

// A single write may take fewer bytes than asked, so the loop resumes at the first unwritten byte.
// A call interrupted by a signal is retried.
Result<void> write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        done += static_cast<size_t>(written);
    }
    return {};
}

}  // namespace

Result<void> write_store_file(const fs::path& file, const StoreData& data) {
    const std::string failure = "Cannot save the store " + file.string() + ": ";
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error) return fail(failure + os_error_text(error));
    // mkstemp replaces the six X characters with a unique name and creates the file in the
    // target's own folder. Keeping it in the same folder lets rename replace the target in one
    // step.
    std::string temporary = file.string() + ".XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0) return fail(failure + os_error_text(errno));
    // Indented by two spaces. StoreData keeps insertion order, so the keys on disk follow the
    // order in which they were first set.
    const std::string bytes = json_text(data, 2);
    auto written = write_all(fd, bytes);
    // Each step runs only if the ones before it succeeded. close is attempted regardless so the
    // descriptor is never leaked, but its error is kept only when no earlier one was.
    if (written && ::fsync(fd) != 0) written = fail(os_error_text(errno));
    if (::close(fd) != 0 && written) written = fail(os_error_text(errno));
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail(os_error_text(errno));
    // The temporary file is removed on any failure, including a failed rename, so no stray copy is
    // left beside the store.
    if (!written) {
        ::unlink(temporary.c_str());
        return fail(failure + written.error());
    }
    // The rename itself is durable once the folder is synced.
    int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}

}  // namespace zantrel::host
