// The Linux replacements of the platform-specific things, kept in one place so
// another platform build only swaps this file and its source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zantrel::platform {

// Page-rendering library.
inline constexpr const char* kPdfiumLibraryName = "libpdfium.so";
// Installed-bundle folders, relative to the executable's parent folder P
// (PREFIX/bin/zantrel makes P = PREFIX); the executable's own folder comes after them.
inline const std::vector<std::filesystem::path> kPdfiumBundleFolders = {"lib/zantrel", "lib"};
// Development tree folder that holds the library.
inline const std::filesystem::path kPdfiumDevelopmentFolder =
    std::filesystem::path("binaries") / "pdfium" / "linux-x64";

// Text recognition: the built-in script and its interpreter.
inline constexpr const char* kOcrScriptName = "linux_ocr.sh";
inline constexpr const char* kOcrInterpreter = "sh";

// The command that opens a downloaded installer (started, not waited for).
inline constexpr const char* kSystemOpener = "xdg-open";

// Release manifest platform key.
inline constexpr const char* kManifestPlatformKey = "linux-x64";

// Processor architecture the executable was built for.
inline constexpr const char* kBuildArch = "x86_64";

// Application identifier: names the data folder.
inline constexpr const char* kAppIdentifier = "dev.corvane.zantrel";

// The running executable's path, when the system tells it.
std::optional<std::filesystem::path> executable_path();

// $XDG_DATA_HOME (default ~/.local/share) / identifier.
std::filesystem::path app_data_dir();

// The shipped resource folder: P/share/zantrel when installed, else the executable's folder.
std::filesystem::path resource_dir();

// The system's temporary folder (honors TMPDIR).
std::filesystem::path temp_dir();

// Sixteen random hex digits, for a file name nobody can take ahead of us.
std::string random_name_part();

// Makes every thread allocate from the C library's one main arena. Threads
// otherwise get arenas of their own, and the free space at the end of those
// is never handed back (the trim below reaches only the main arena's): after
// one compression on eight threads some 70 MB stayed resident at rest. Call it
// first thing in main, before a second thread exists: the limit is read once.
void share_one_allocator_arena();

// Keeps freed blocks of up to 8 MB, and free space at the end of the heap, for
// the next allocation instead of handing them back at once. A document's pictures
// are decoded one after the other into buffers of the same few sizes (the 32-bit
// planes of a two-megapixel JPEG 2000 photo take 7.7 MB each); handed back, each
// came again as fresh pages the kernel had to fault in and clear, which took a
// third of the processor time on colour scans. release_free_memory still hands
// everything back once a job is done. Call it first thing in main, with the above.
void keep_freed_memory_for_reuse();

// Hands the allocator's free memory back to the system. A finished job's
// documents and pictures are freed, but the C library keeps the pages for
// later use; a window at rest should not hold hundreds of megabytes that way.
void release_free_memory();

}  // namespace zantrel::platform
