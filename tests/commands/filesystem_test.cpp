/*
 * Tests the two output-name helpers. get_output_path builds a name from strings alone: the input's
 * stem, a dash, the suffix and ".pdf", placed in the input's folder. get_free_output_path puts
 * that name in a chosen folder. When the name is taken, it tries -2, -3 and onward until no
 * directory entry has that name. Both refuse inputs with no stem and paths that are not valid
 * UTF-8, each with its own error text.
 */
#include "commands/filesystem.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zantrel::commands {
namespace {

struct OutputPathCase {
    std::string input;
    std::string suffix;
    std::string expected;  // the path, or the error text
    bool ok = true;
};

constexpr const char* kNoStem = "Could not extract file stem from input path";

TEST(GetOutputPath, ProposesTheSiblingNameOrRefuses) {
    // archive.tar.gz keeps archive.tar as its stem, so only the last extension is removed. .hidden
    // keeps its whole name, and "..." loses one dot. A trailing slash makes the folder the stem:
    // /tmp/in/ gives /tmp/in-compressed.pdf. A ./ component or a trailing /. is dropped, and an
    // empty suffix still adds the dash.
    const OutputPathCase cases[] = {
        {"/tmp/in/report.pdf", "compressed", "/tmp/in/report-compressed.pdf"},
        {"/tmp/in/archive.tar.gz", "compressed", "/tmp/in/archive.tar-compressed.pdf"},
        {"/tmp/in/scan", "compressed", "/tmp/in/scan-compressed.pdf"},
        {"/tmp/in/.hidden", "compressed", "/tmp/in/.hidden-compressed.pdf"},
        {"/tmp/in/memo.", "compressed", "/tmp/in/memo-compressed.pdf"},
        {"/tmp/in/REPORT.PDF", "compressed", "/tmp/in/REPORT-compressed.pdf"},
        {"/tmp/in/photo.jpeg", "small", "/tmp/in/photo-small.pdf"},
        {"report.pdf", "compressed", "report-compressed.pdf"},
        {"/report.pdf", "compressed", "/report-compressed.pdf"},
        {"./report.pdf", "compressed", "./report-compressed.pdf"},
        {"../up/report.pdf", "compressed", "../up/report-compressed.pdf"},
        {"/tmp/in/report.pdf", "", "/tmp/in/report-.pdf"},
        {"/tmp/in/", "compressed", "/tmp/in-compressed.pdf"},
        {"/tmp//in//report.pdf", "compressed", "/tmp//in/report-compressed.pdf"},
        {"/tmp/in/./report.pdf", "compressed", "/tmp/in/report-compressed.pdf"},
        {"/tmp/in/report.pdf/.", "compressed", "/tmp/in/report-compressed.pdf"},
        {"/tmp/Übersicht/bericht 2024.pdf", "compressed", "/tmp/Übersicht/bericht 2024-compressed.pdf"},
        {"/tmp/in/...", "compressed", "/tmp/in/..-compressed.pdf"},
        {"", "compressed", kNoStem, false},
        {"/", "compressed", kNoStem, false},
        {"//", "compressed", kNoStem, false},
        {".", "compressed", kNoStem, false},
        {"/tmp/in/..", "compressed", kNoStem, false},
        {"..", "compressed", kNoStem, false},
        {"/tmp/in/bad\xff.pdf", "compressed", kNoStem, false},
        {"/tmp/bad\xff/report.pdf", "compressed", "Output path contains invalid UTF-8", false},
        {"/tmp/in/report.pdf", "bad\xc3", "Output path contains invalid UTF-8", false},
    };
    // Empty, root, "." and ".." names have no stem. An invalid byte in the file name also counts
    // as no stem, while one in the folder or the suffix gives the UTF-8 error instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " + " + c.suffix);
        auto result = get_output_path(c.input, c.suffix);
        // The ASSERT stops at the first case whose success or failure differs. The streamed text
        // shows whichever string came back.
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? *result : result.error());
        EXPECT_EQ(result.ok() ? *result : result.error(), c.expected);
    }
}

TEST(GetOutputPath, NeverLooksAtTheFileSystem) {
    fixtures::TempDir dir;
    std::filesystem::path input = dir.path() / "real.pdf";
    std::filesystem::path proposed = dir.path() / "real-compressed.pdf";
    auto before = get_output_path(input.string(), "compressed");
    // Both the input and the proposed name are created between the two calls, yet the answer stays
    // the same. So, unlike get_free_output_path, get_output_path does not skip names that are
    // taken.
    std::ofstream(input) << "%PDF-1.7";
    std::ofstream(proposed) << "%PDF-1.7";
    auto after = get_output_path(input.string(), "compressed");
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*before, proposed.string());
    EXPECT_EQ(*after, *before);
}

TEST(GetFreeOutputPath, SkipsEveryNameThatIsTakenIncludingInputsAndDanglingLinks) {
    fixtures::TempDir dir;
    const std::filesystem::path folder = dir.path();
    const std::string elsewhere = "/somewhere/else/report.pdf";
    // The input's own folder plays no part; only its stem is joined to the chosen folder.
    auto first = get_free_output_path(folder.string(), elsewhere, "compressed");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, (folder / "report-compressed.pdf").string());

    // An input that happens to carry the proposed name, an earlier output, and a link to nowhere.
    std::ofstream(folder / "report-compressed.pdf") << "%PDF-1.7";
    std::ofstream(folder / "report-compressed-2.pdf") << "%PDF-1.7";
    // A symlink to a missing file also counts as taken. The check must look at the entry itself
    // and not follow the link.
    std::filesystem::create_symlink(folder / "missing.pdf", folder / "report-compressed-3.pdf");
    // A trailing slash on the folder does not change the joined result.
    auto next = get_free_output_path(folder.string() + "/", elsewhere, "compressed");
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_EQ(*next, (folder / "report-compressed-4.pdf").string());
    EXPECT_FALSE(std::filesystem::exists(folder / "report-compressed-4.pdf"));  // only proposed, never made
}

TEST(GetFreeOutputPath, RefusesWhatHasNoName) {
    // An empty folder has its own error text.
    EXPECT_EQ(get_free_output_path("", "/in/report.pdf", "compressed").error(), "No output folder chosen");
    EXPECT_EQ(get_free_output_path("/tmp", "/in/..", "compressed").error(), kNoStem);
    // An invalid byte in the folder is reported as invalid UTF-8 in the output path.
    EXPECT_EQ(get_free_output_path("/tmp/bad\xff", "/in/report.pdf", "compressed").error(),
              "Output path contains invalid UTF-8");
}

}  // namespace
}  // namespace zantrel::commands
