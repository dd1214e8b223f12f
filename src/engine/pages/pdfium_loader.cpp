/*
 * Finds the rendering library file, opens and binds it, and initializes it once per process:
 * PDFIUM's first get() runs load_pdfium and keeps its outcome. The search tries the bundle folders
 * under the executable folder's parent, then the executable's folder, then a development tree
 * found by walking up from the executable's folder and then from the working folder; the first
 * existing path wins.
 */
#include "engine/pages/pdfium_loader.h"

#include <dlfcn.h>

#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace zantrel::pdf {

namespace fs = std::filesystem;

// constinit builds the object at compile time, so it is usable before dynamic initialization runs.
constinit OnceOutcome<pdfium::Library> PDFIUM{&load_pdfium};

namespace {

// Exists when its metadata can be read, links followed: a broken link does not.
bool path_exists(const fs::path& path) {
    // The error_code overload makes a permission or lookup error count as absent instead of
    // throwing.
    std::error_code ec;
    return fs::exists(path, ec);
}

// At each level tries <folder>/zantrel/<dev folder>/<lib>, then <folder>/<dev folder>/<lib>, then
// moves to the parent. From /a/b that is /a/b, /a and finally /, where has_relative_path is false
// and the walk ends; a relative start ends when the parent is empty.
std::optional<fs::path> development_candidate(const fs::path& root) {
    const fs::path library = platform::kPdfiumDevelopmentFolder / platform::kPdfiumLibraryName;
    fs::path folder = root;
    while (true) {
        for (const fs::path& candidate : {folder / kNativeProjectFolder / library, folder / library})
            if (path_exists(candidate)) return candidate;
        if (!folder.has_relative_path()) return std::nullopt;
        fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = std::move(parent);
    }
}

}  // namespace

Result<fs::path> locate_libpdfium_from(const std::optional<fs::path>& executable,
                                       const std::optional<fs::path>& working_folder) {
    if (!executable) return fail("current_exe failed: the system did not tell the executable's path");
    if (!executable->has_parent_path()) return fail("executable has no parent directory");
    const fs::path exe_folder = executable->parent_path();

    std::vector<fs::path> bundle;
    // Bundle folders are tried only when the executable's folder is not a root and has a parent.
    if (exe_folder.has_relative_path() && exe_folder.has_parent_path()) {
        const fs::path parent = exe_folder.parent_path();
        for (const fs::path& folder : platform::kPdfiumBundleFolders)
            bundle.push_back(parent / folder / platform::kPdfiumLibraryName);
    }
    bundle.push_back(exe_folder / platform::kPdfiumLibraryName);
    for (const fs::path& candidate : bundle)
        if (path_exists(candidate)) return candidate;

    std::vector<fs::path> roots{exe_folder};
    if (working_folder) roots.push_back(*working_folder);
    for (const fs::path& root : roots)
        if (auto found = development_candidate(root)) return *found;

    return fail(std::string("libpdfium (") + platform::kPdfiumLibraryName + ") not found. exe=" + executable->string() +
                ", tried " + std::to_string(bundle.size()) + " bundle candidate(s)");
}

Result<fs::path> locate_libpdfium() {
    std::error_code ec;
    // If the working folder cannot be read, the search runs as if it were unknown.
    fs::path working = fs::current_path(ec);
    return locate_libpdfium_from(platform::executable_path(), ec ? std::nullopt : std::optional<fs::path>(working));
}

Result<pdfium::Library> bind_libpdfium(const fs::path& path) {
    const std::string prefix = "Failed to bind libpdfium at " + path.string() + ": ";
    // Never closed: a bound library stays loaded until the process ends.
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
        const char* cause = dlerror();
        return fail(prefix + (cause ? cause : "cannot open the library"));
    }
    auto library = pdfium::Library::bind(handle);
    if (!library) {
        // No Library holds the handle after a failed bind, so it is closed here.
        dlclose(handle);
        return fail(prefix + library.error());
    }
    return library;
}

Result<pdfium::Library> load_pdfium() {
    auto path = locate_libpdfium();
    if (!path) return fail(path.error());
    auto library = bind_libpdfium(*path);
    // Initialization runs only after a successful bind.
    if (library) library->initialize();
    return library;
}

}  // namespace zantrel::pdf
