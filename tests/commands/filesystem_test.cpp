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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " + " + c.suffix);
        auto result = get_output_path(c.input, c.suffix);
        ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? *result : result.error());
        EXPECT_EQ(result.ok() ? *result : result.error(), c.expected);
    }
}

TEST(GetOutputPath, NeverLooksAtTheFileSystem) {
    fixtures::TempDir dir;
    std::filesystem::path input = dir.path() / "real.pdf";
    std::filesystem::path proposed = dir.path() / "real-compressed.pdf";
    auto before = get_output_path(input.string(), "compressed");
    std::ofstream(input) << "%PDF-1.7";
    std::ofstream(proposed) << "%PDF-1.7";
    auto after = get_output_path(input.string(), "compressed");
    ASSERT_TRUE(before.ok());
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(*before, proposed.string());
    EXPECT_EQ(*after, *before);
}

}  // namespace
}  // namespace zantrel::commands
