// plugin:fs|…: the file system's folder creation and read operations, nothing
// that writes a file. Reads run off the main thread: their size is unknown.
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "common/os_error.h"
#include "host/host.h"
#include "host/main_thread.h"
#include "host/services/plugin_services.h"
#include "host/services/service_args.h"

namespace zantrel::host {

namespace {

namespace fs = std::filesystem;

// Relative paths are refused, so no handler depends on the process's working directory.
Result<fs::path> path_argument(const PluginCall& call) {
    auto text = string_argument(call, "path");
    if (!text) return fail(text.error());
    fs::path path(*text);
    if (!path.is_absolute()) return fail(argument_error(call, "path", "the path must be absolute"));
    return path;
}

// Every failure message names the path and reads "failed to open", also when a listing or a folder
// creation failed.
Result<std::string> failed(const fs::path& path, const std::error_code& error) {
    return fail("failed to open " + path.string() + ": " + os_error_text(error));
}

// Reads the whole file into memory as raw bytes; an empty file gives an empty string.
Result<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(path, std::error_code(errno, std::generic_category()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failed(path, std::error_code(errno, std::generic_category()));
    return bytes;
}

// Runs `work` on a thread of its own and answers with its outcome.
void in_background(wire::Responder respond, std::function<Result<std::string>()> work) {
    // The thread is detached, so respond runs on the worker thread after the handler has already
    // returned.
    std::thread([respond = std::move(respond), work = std::move(work)] { respond(work()); }).detach();
}

// The path is checked on the calling thread, and only the work runs in the background, on its own
// copy of the path.
PluginHandler on_path(std::function<Result<std::string>(const fs::path&)> work) {
    return [work](Host&, const PluginCall& call, wire::Responder respond) {
        auto path = path_argument(call);
        if (!path) return respond(fail(path.error()));
        in_background(std::move(respond), [work, path = *path] { return work(path); });
    };
}

// Any error from fs::exists is discarded, so a path that cannot be checked reports false instead
// of failing.
Result<std::string> exists(const fs::path& path) {
    std::error_code error;
    const bool found = fs::exists(path, error);
    return json_text(found);
}

Result<std::string> read_dir(const fs::path& path) {
    std::error_code error;
    auto entries = nlohmann::json::array();
    // Iteration stops at the first error from opening or advancing, and the whole call then fails.
    // The per-entry type queries ignore their errors, which gives false for those fields.
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        std::error_code ignored;
        entries.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(ignored)},
                           {"isFile", it->is_regular_file(ignored)},
                           {"isSymlink", it->is_symlink(ignored)}});
    }
    if (error) return failed(path, error);
    return json_text(entries);
}

Result<std::string> read_file(const fs::path& path) {
    auto bytes = read_bytes(path);
    if (!bytes) return bytes;
    auto numbers = nlohmann::json::array();
    // Each byte becomes a number from 0 to 255, so the reply can take up to about four characters
    // per byte of the file.
    for (unsigned char byte : *bytes) numbers.push_back(byte);
    return json_text(numbers);
}

Result<std::string> read_text_file(const fs::path& path) {
    auto text = read_bytes(path);
    if (!text) return text;
    return json_text(*text);
}

// Open line readers, by resource id; main thread only.
struct LineReaders {
    std::map<std::uint64_t, std::shared_ptr<std::ifstream>> open;
    std::uint64_t next_rid = 1;
};

void install(PluginRegistry& registry) {
    registry.add("fs", "exists", on_path(exists));
    registry.add("fs", "mkdir", [](Host&, const PluginCall& call, wire::Responder respond) {
        auto path = path_argument(call);
        if (!path) return respond(fail(path.error()));
        // With recursive true, missing parents are created too. In either mode an already existing
        // folder gives no error, so the call answers null.
        const nlohmann::json options = call.args.value("options", nlohmann::json::object());
        const bool recursive = options.is_object() && options.value("recursive", false);
        std::error_code error;
        if (recursive)
            fs::create_directories(*path, error);
        else
            fs::create_directory(*path, error);
        respond(error ? failed(*path, error) : Result<std::string>(std::string("null")));
    });
    registry.add("fs", "read_dir", on_path(read_dir));
    registry.add("fs", "read_file", on_path(read_file));
    registry.add("fs", "read_text_file", on_path(read_text_file));
    auto readers = std::make_shared<LineReaders>();
    // Opens the file on the main thread and hands out a new id starting at 1; next_rid only grows,
    // so ids are never reused.
    registry.add("fs", "read_text_file_lines", [readers](Host&, const PluginCall& call, wire::Responder respond) {
        auto path = path_argument(call);
        if (!path) return respond(fail(path.error()));
        auto in = std::make_shared<std::ifstream>(*path, std::ios::binary);
        if (!*in) return respond(failed(*path, std::error_code(errno, std::generic_category())));
        const std::uint64_t rid = readers->next_rid++;
        readers->open.emplace(rid, in);
        respond(std::to_string(rid));
    });
    // [line, false] for each line, then [null, true] once the file has ended.
    registry.add("fs", "read_text_file_lines_next", [readers](Host&, const PluginCall& call, wire::Responder respond) {
        auto rid = call.args.find("rid");
        if (rid == call.args.end() || !rid->is_number_unsigned())
            return respond(fail(argument_error(call, "rid", "expected a resource id")));
        auto reader = readers->open.find(rid->get<std::uint64_t>());
        if (reader == readers->open.end()) return respond(fail("The resource id is invalid"));
        std::string line;
        // At end of file the stream is released by erasing its entry, so a later call with the
        // same rid fails as invalid.
        if (!std::getline(*reader->second, line)) {
            readers->open.erase(reader);
            return respond(json_text(nlohmann::json::array({nullptr, true})));
        }
        // Strips one trailing carriage return, so a CRLF file gives the same lines as an LF file.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        respond(json_text(nlohmann::json::array({line, false})));
    });
}

}  // namespace

Plugin fs_plugin() { return {"fs", install}; }

}  // namespace zantrel::host
