/*
 * Tests how the PDFium shared library is found, bound and loaded once per process.
 * `locate_libpdfium_from` is checked with an executable path and an optional working folder:
 * bundle folders come first, then development trees reached by walking up, and failures say what
 * was tried. `bind_libpdfium` is checked on a file that is not a library and on a real library
 * lacking the entry points. `OnceOutcome` is shown to run its maker once and hand the kept result
 * to every concurrent reader. The process-wide `PDFIUM` holder is shown to bind the copy beside
 * the test's build binaries.
 */
#include "engine/pages/pdfium_loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using zantrel::Result;
using zantrel::fixtures::TempDir;
using zantrel::pdf::locate_libpdfium_from;

// Creates parent folders and a small non-empty file. These cases treat a candidate only as present
// or absent, so the contents never matter.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "library";
}

// Where a development tree keeps the library, relative to a project folder.
const fs::path kDev = fs::path("binaries") / "pdfium" / "linux-x64" / "libpdfium.so";

TEST(PdfiumLocator, TakesTheFirstCandidateThatExists) {
    // Layout: <tmp>/zantrel/build/bin/zantrel, so E = .../bin and P = .../build.
    struct Case {
        const char* name;
        std::vector<fs::path> present;  // relative to the temporary folder
        fs::path working;               // relative; empty: unknown
        fs::path expected;
    };
    // The order shown is P/lib/zantrel, then P/lib, then E, and only then the development tree
    // found by walking up from E. Each case leaves out the winner of the case before it.
    const Case cases[] = {
        {"installed folder first",
         {"zantrel/build/lib/zantrel/libpdfium.so", "zantrel/build/lib/libpdfium.so", "zantrel/build/bin/libpdfium.so"},
         "",
         "zantrel/build/lib/zantrel/libpdfium.so"},
        {"then lib",
         {"zantrel/build/lib/libpdfium.so", "zantrel/build/bin/libpdfium.so"},
         "",
         "zantrel/build/lib/libpdfium.so"},
        {"then beside the executable",
         {"zantrel/build/bin/libpdfium.so", "zantrel" / kDev},
         "",
         "zantrel/build/bin/libpdfium.so"},
        {"bundle before development tree",
         {"zantrel/build/lib/libpdfium.so", "zantrel" / kDev},
         "",
         "zantrel/build/lib/libpdfium.so"},
        {"walk up from the executable", {"zantrel" / kDev}, "", "zantrel" / kDev},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const fs::path& file : c.present) touch(dir.path() / file);
        const auto exe = dir.path() / "zantrel/build/bin/zantrel";
        auto found =
            locate_libpdfium_from(exe, c.working.empty() ? std::nullopt : std::optional(dir.path() / c.working));
        ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
        EXPECT_EQ(*found, dir.path() / c.expected) << c.name;
    }
}

TEST(PdfiumLocator, WorkingFolderRootsTheSecondWalk) {
    TempDir dir;
    touch(dir.path() / "tree/zantrel" / kDev);
    // Nothing above `opt/app/bin` leads to `elsewhere`, so this copy stays unreached. Only the
    // working-folder walk can find a tree.
    touch(dir.path() / "elsewhere/zantrel" / kDev);  // above the working folder: not reached from E
    const auto exe = dir.path() / "opt/app/bin/zantrel";
    // From the top folder of the tree (the parent of the project folder): first form.
    auto from_top = locate_libpdfium_from(exe, dir.path() / "tree");
    ASSERT_TRUE(from_top.ok()) << from_top.error();
    EXPECT_EQ(*from_top, dir.path() / "tree/zantrel" / kDev);
    // From deep inside the project folder: second form, on the walk up.
    fs::create_directories(dir.path() / "tree/zantrel/src/pdf");
    // Walking up from `tree/zantrel/src/pdf` reaches `tree/zantrel`, where the development path
    // exists.
    auto from_inside = locate_libpdfium_from(exe, dir.path() / "tree/zantrel/src/pdf");
    ASSERT_TRUE(from_inside.ok()) << from_inside.error();
    EXPECT_EQ(*from_inside, dir.path() / "tree/zantrel" / kDev);
}

TEST(PdfiumLocator, ReportsWhatItTried) {
    TempDir dir;
    const auto exe = dir.path() / "app/bin/zantrel";
    fs::create_directories(exe.parent_path());
    // A broken link does not count as present.
    fs::create_symlink(dir.path() / "gone.so", exe.parent_path() / "libpdfium.so");
    auto missing = locate_libpdfium_from(exe, std::nullopt);
    ASSERT_FALSE(missing.ok());
    // With E = app/bin and P = app, the three bundle candidates are P/lib/zantrel, P/lib and E.
    EXPECT_EQ(missing.error(),
              "libpdfium (libpdfium.so) not found. exe=" + exe.string() + ", tried 3 bundle candidate(s)");

    // A folder without a parent: only the one candidate beside the executable.
    auto at_root = locate_libpdfium_from(fs::path("/zantrel-no-such-program"), std::nullopt);
    ASSERT_FALSE(at_root.ok());
    EXPECT_EQ(at_root.error(),
              "libpdfium (libpdfium.so) not found. exe=/zantrel-no-such-program, tried 1 bundle candidate(s)");

    // A bare relative name has an empty parent, which is refused before any search.
    EXPECT_EQ(locate_libpdfium_from(fs::path("zantrel"), std::nullopt).error(), "executable has no parent directory");
    // Without an executable path the call fails with this prefix. `rfind` at 0 checks only that
    // the message starts with it.
    EXPECT_EQ(locate_libpdfium_from(std::nullopt, std::nullopt).error().rfind("current_exe failed: ", 0), 0u);
}

TEST(PdfiumLoader, BindingFailuresNameTheLibraryAndTheCause) {
    TempDir dir;
    const fs::path not_a_library = dir.file("libpdfium.so");
    std::ofstream(not_a_library) << "not a shared object";
    auto broken = zantrel::pdf::bind_libpdfium(not_a_library);
    ASSERT_FALSE(broken.ok());
    // Only the prefix is fixed; the cause after it comes from the dynamic loader.
    EXPECT_EQ(broken.error().rfind("Failed to bind libpdfium at " + not_a_library.string() + ": ", 0), 0u)
        << broken.error();

    // A real shared library without the entry points: the C library itself.
    Dl_info info{};
    // `dladdr` on `fputs` yields the path of the shared object that holds it: the C library.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::fputs), &info), 0);
    auto lacking = zantrel::pdf::bind_libpdfium(info.dli_fname);
    ASSERT_FALSE(lacking.ok());
    EXPECT_EQ(lacking.error(),
              std::string("Failed to bind libpdfium at ") + info.dli_fname + ": missing entry point FPDF_InitLibrary");
}

// Counts maker calls across the reader threads, which is why it is atomic.
std::atomic<int> makes{0};
Result<int> failing_maker() {
    makes.fetch_add(1);
    return zantrel::fail("libpdfium (libpdfium.so) not found");
}

TEST(PdfiumLoader, OutcomeIsMadeOnceAndKeptForEveryReader) {
    // Eight readers race on the first `get`, yet the maker must run once, and its failure is kept
    // for the later call as well.
    zantrel::pdf::OnceOutcome<int> holder(&failing_maker);
    std::vector<std::thread> readers;
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = holder.get().error(); });
    for (auto& reader : readers) reader.join();
    for (const std::string& text : seen) EXPECT_EQ(text, "libpdfium (libpdfium.so) not found");
    EXPECT_EQ(holder.get().error(), "libpdfium (libpdfium.so) not found");
    EXPECT_EQ(makes.load(), 1);
}

TEST(PdfiumLoader, ProcessHolderBindsTheLibraryBesideTheExecutable) {
    std::vector<std::thread> readers;
    std::vector<const Result<zantrel::pdf::pdfium::Library>*> seen(4);
    for (std::size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = &zantrel::pdf::PDFIUM.get(); });
    for (auto& reader : readers) reader.join();
    // Equal addresses show that every thread reads the same stored outcome, not a copy made per
    // call.
    for (const auto* outcome : seen) EXPECT_EQ(outcome, seen[0]);
    ASSERT_TRUE(seen[0]->ok()) << seen[0]->error();
    auto located = zantrel::pdf::locate_libpdfium();
    ASSERT_TRUE(located.ok()) << located.error();
    // `ZANTREL_BINARY_DIR` is a compile definition naming the build folder, whose `bin` holds the
    // library beside the test executable.
    EXPECT_EQ(*located, fs::path(ZANTREL_BINARY_DIR) / "bin" / "libpdfium.so");
}

}  // namespace
