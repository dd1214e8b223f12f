// Finding, opening and binding the page-rendering library, once per process.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "engine/pages/pdfium_binding.h"

namespace zantrel::pdf {

// The folder of the development tree that holds "binaries": the repository checkout
// itself, conventionally named after the product. A process started in the folder
// above a checkout finds <checkout>/binaries/...; one started inside it finds
// binaries/... on the walk up.
inline constexpr const char* kNativeProjectFolder = "zantrel";

// The library file: the bundle candidates beside the executable, then the
// development tree above the executable's folder and above the working folder.
Result<std::filesystem::path> locate_libpdfium();

// The same search from a given executable path and working folder (either may be
// unknown), so the order can be shown on folders made for the purpose.
Result<std::filesystem::path> locate_libpdfium_from(const std::optional<std::filesystem::path>& executable,
                                                    const std::optional<std::filesystem::path>& working_folder);

// Opens the library at `path` (lazy, local symbols) and binds every entry point;
// "Failed to bind libpdfium at PATH: CAUSE" when either fails. Does not initialize.
Result<pdfium::Library> bind_libpdfium(const std::filesystem::path& path);

// locate, bind, FPDF_InitLibrary. Runs at most once per process, through PDFIUM.
Result<pdfium::Library> load_pdfium();

// A value made on first use by one thread while any other reader waits; the outcome,
// success or failure text, is kept for the life of the process and never remade.
template <class T>
class OnceOutcome {
public:
    using Maker = Result<T> (*)();
    constexpr explicit OnceOutcome(Maker make) : make_(make) {}
    OnceOutcome(const OnceOutcome&) = delete;
    OnceOutcome& operator=(const OnceOutcome&) = delete;

    const Result<T>& get() {
        std::call_once(once_, [this] { outcome_.emplace(make_()); });
        return *outcome_;
    }

private:
    Maker make_;
    std::once_flag once_;
    std::optional<Result<T>> outcome_;
};

// The bound page-rendering library, or the text of why it could not be bound.
extern OnceOutcome<pdfium::Library> PDFIUM;

}  // namespace zantrel::pdf
