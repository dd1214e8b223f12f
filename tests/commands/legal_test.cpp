/*
 * Tests read_third_party_licenses, which reads kThirdPartyLicensesFile from the handle's resource
 * folder and returns its text. The shipped file must equal the copy in the source tree's resources
 * folder. The file is read again on every call and returned byte for byte. Errors name the full
 * path and the system cause. A file that is not valid UTF-8 is refused, and so is a resource
 * folder that cannot be resolved.
 */
#include "commands/legal.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/recording_app_handle.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace zantrel::commands {
namespace {

// Folds success and failure into one string, so each case compares a single value.
std::string outcome(const Result<std::string>& result) { return result.ok() ? *result : result.error(); }

TEST(ReadThirdPartyLicenses, ReadsTheShippedFileNextToTheExecutable) {
    testing::RecordingAppHandle app(platform::resource_dir());
    auto text = read_third_party_licenses(app);
    ASSERT_TRUE(text.ok()) << text.error();
    // rfind at position 0 checks that the text starts with this heading.
    EXPECT_EQ(text->rfind("# Third-party licenses", 0), 0u);
    std::ifstream source(std::filesystem::path(ZANTREL_SOURCE_DIR) / "resources" / kThirdPartyLicensesFile,
                         std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    EXPECT_EQ(*text, expected);
}

TEST(ReadThirdPartyLicenses, AnswersTheContentUnchangedAndRereadsEachTime) {
    fixtures::TempDir dir;
    testing::RecordingAppHandle app(dir.path());
    // The accented UTF-8, CRLF and tab show that the content comes back without line-ending
    // conversion or trimming.
    const std::string first = "# Notices\n\n\xC3\xA9t\xC3\xA9 \r\n\tend";
    std::ofstream(dir.file(kThirdPartyLicensesFile), std::ios::binary) << first;
    EXPECT_EQ(outcome(read_third_party_licenses(app)), first);
    std::ofstream(dir.file(kThirdPartyLicensesFile), std::ios::binary) << "changed";
    EXPECT_EQ(outcome(read_third_party_licenses(app)), "changed");
}

TEST(ReadThirdPartyLicenses, FailuresNameTheResolvedPathAndTheCause) {
    fixtures::TempDir dir;
    const std::string path = dir.file(kThirdPartyLicensesFile).string();
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string expected;
    };
    const Case cases[] = {
        {"missing", [] {}, "Could not read " + path + ": No such file or directory (os error 2)"},
        {"folder", [&] { std::filesystem::create_directory(path); },
         "Could not read " + path + ": Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases run in order on the same path. The missing case must come before the folder is
        // created.
        c.prepare();
        testing::RecordingAppHandle app(dir.path());
        EXPECT_EQ(outcome(read_third_party_licenses(app)), c.expected);
    }
    // Removes the folder left by the last case so that a file can take its path.
    std::filesystem::remove(path);
    // A byte that does not form valid UTF-8 makes the read fail with its own message.
    std::ofstream(path, std::ios::binary) << "caf\xE9";
    testing::RecordingAppHandle app(dir.path());
    EXPECT_EQ(outcome(read_third_party_licenses(app)),
              "Could not read " + path + ": stream did not contain valid UTF-8");

    // An empty resource folder makes path resolution fail. Only the message prefix is checked.
    testing::RecordingAppHandle nowhere{std::filesystem::path()};
    EXPECT_EQ(outcome(read_third_party_licenses(nowhere)).rfind("Could not resolve resource path: ", 0), 0u);
}

}  // namespace
}  // namespace zantrel::commands
