/*
 * Tests open_private_folder, which makes or takes a folder and returns it, or a refusal that the
 * caller's function words from a FolderRefusal reason. A new folder must have mode 0700 and be
 * owned by the effective user. Links, plain files, folders others may write and another user's
 * folders are refused. Once opened, replace_file writes into the checked folder even after that
 * folder is moved and a link takes its name, and it replaces a link at the file's name.
 */
#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace zantrel::platform {
namespace {

namespace fs = std::filesystem;

// WritableByOthers breaks to the final return, which also covers any value outside the named
// cases.
std::string refusal_name(FolderRefusal refusal) {
    switch (refusal) {
        case FolderRefusal::SymbolicLink: return "link";
        case FolderRefusal::NotAFolder: return "not a folder";
        case FolderRefusal::OtherUsers: return "other user's";
        case FolderRefusal::WritableByOthers: break;
    }
    return "writable by others";
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PrivateFolder, IsMadeForThisUserAlone) {
    fixtures::TempDir dir;
    auto folder = open_private_folder(dir.file("own"), refusal_name);
    ASSERT_TRUE(folder.ok()) << folder.error();
    struct stat info {};
    ASSERT_EQ(::stat(dir.file("own").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(folder->path(), dir.file("own"));
}

// The caller words the refusal; the folder tells it why.
TEST(PrivateFolder, RefusesWhatOthersCouldChangeAndSaysWhy) {
    fixtures::TempDir dir;
    const fs::path folder = dir.file("folder");
    struct Case {
        const char* name;
        std::function<bool()> make;  // false: the case cannot be set up here
        std::string reason;
    };
    const Case cases[] = {
        {"symbolic link",
         [&] {
             fs::create_directory(dir.file("elsewhere"));
             fs::create_directory_symlink(dir.file("elsewhere"), folder);
             return true;
         },
         "link"},
        {"a file",
         [&] {
             std::ofstream(folder) << "x";
             return true;
         },
         "not a folder"},
        {"writable by others",
         [&] {
             fs::create_directory(folder);
             // fs::perms::all is 0777, so group and others may write.
             fs::permissions(folder, fs::perms::all);
             return true;
         },
         "writable by others"},
        {"another user's",
         [&] {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms::owner_all);
             // Giving the folder to another owner needs root; otherwise the case reports false and
             // is skipped.
             return ::geteuid() == 0 && ::chown(folder.c_str(), 65534, 65534) == 0;
         },
         "other user's"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both paths are cleared before each case, so a link or file from the case before cannot
        // change the next.
        fs::remove_all(folder);
        fs::remove_all(dir.file("elsewhere"));
        if (!c.make()) continue;
        auto opened = open_private_folder(folder, refusal_name);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), c.reason);
    }
}

// Once taken, the folder is written through its descriptor: a folder swapped
// for a link after the check is never written into, and a link planted under
// the file's name is replaced, never followed.
TEST(PrivateFolder, WritesIntoTheFolderItCheckedOnly) {
    fixtures::TempDir dir;
    const fs::path folder = dir.file("folder");
    const fs::path elsewhere = dir.file("elsewhere");
    fs::create_directory(elsewhere);
    auto opened = open_private_folder(folder, refusal_name);
    ASSERT_TRUE(opened.ok()) << opened.error();

    // A link under the target name points out of the folder; replace_file must put a plain file
    // there instead of writing through the link.
    fs::create_symlink(elsewhere / "target", folder / "page.png");
    ASSERT_TRUE(opened->replace_file("page.png", "picture").ok());
    EXPECT_FALSE(fs::is_symlink(folder / "page.png"));
    EXPECT_EQ(contents(folder / "page.png"), "picture");

    // The checked folder is moved and a link to elsewhere takes its name, so a write by path would
    // land in elsewhere.
    fs::rename(folder, dir.file("moved"));
    fs::create_directory_symlink(elsewhere, folder);
    ASSERT_TRUE(opened->replace_file("script.sh", "echo").ok());
    EXPECT_EQ(contents(dir.file("moved") / "script.sh"), "echo");
    EXPECT_FALSE(fs::exists(elsewhere / "script.sh"));
    EXPECT_FALSE(fs::exists(elsewhere / "target"));
}

TEST(PrivateFolder, ReportsTheSystemsReasonWhenNoFolderCanBeMade) {
    fixtures::TempDir dir;
    // The parent does not exist and is not created, so the system's error comes back as text with
    // its number.
    auto opened = open_private_folder(dir.file("missing") / "folder", refusal_name);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zantrel::platform
