/*
 * Tests text recognition in three parts: installing the built-in shell script into a private
 * folder, parsing the script's JSON output, and recognize_text from end to end. Images come from
 * Ghostscript. The RecognizeText fixture points TMPDIR at the test folder, where the script is
 * installed under zantrel-ocr. Scripts named tesseract, put first on PATH, feed chosen
 * tab-separated output to check escaping, line grouping and box arithmetic, and a cut-down PATH
 * checks how failures of the child are reported.
 */
#include "engine/ocr/recognize_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/ocr/ocr_script.h"
#include "ocr_test_support.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf::ocr {
namespace {

namespace fs = std::filesystem;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using test_support::ScopedEnv;

// Every field must match, with doubles agreeing within 4 ULPs, so the worked values below must
// come out exactly as computed.
void expect_block(const OcrBlock& actual, const OcrBlock& expected) {
    EXPECT_EQ(actual.text, expected.text);
    EXPECT_DOUBLE_EQ(actual.confidence, expected.confidence);
    EXPECT_DOUBLE_EQ(actual.x, expected.x);
    EXPECT_DOUBLE_EQ(actual.y, expected.y);
    EXPECT_DOUBLE_EQ(actual.width, expected.width);
    EXPECT_DOUBLE_EQ(actual.height, expected.height);
}

// A grayscale PNG of one line of Helvetica text, made by Ghostscript.
fs::path render_text_image(const TempDir& dir, const std::string& text) {
    fs::path ps = dir.file("text.ps");
    // A 612 x 200 point page with the text's baseline at (60, 100) in 28-point Helvetica; the text
    // is pasted without escaping into a PostScript string.
    write_file(ps,
               "%!PS\n<< /PageSize [612 200] >> setpagedevice\n/Helvetica findfont 28 scalefont setfont\n"
               "60 100 moveto (" +
                   text + ") show showpage\n");
    fs::path png = dir.file("text.png");
    // At 300 DPI the page becomes a grayscale PNG of about 2550 x 833 pixels.
    std::string command =
        "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pnggray -r300 -sOutputFile=" + png.string() + " " + ps.string();
    // EXPECT rather than ASSERT, so the path is returned even when rendering failed.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return png;
}

TEST(OcrScript, InstalledWhenMissingAndRewrittenOnlyWhenItsBytesDiffer) {
    TempDir dir;
    const fs::path folder = dir.file("zantrel-ocr");
    const std::string builtin(builtin_ocr_script());
    struct Case {
        const char* name;
        std::string existing;  // empty: no file
    } cases[] = {
        {"missing", ""},
        {"one byte changed", std::string(builtin).replace(10, 1, "X")},
        {"bytes appended", builtin + "echo extra\n"},
        {"not UTF-8", "\xff\xfe\x00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        // Only the cases with content plant the folder and the file; in the missing case, install
        // has to create the folder itself.
        if (!c.existing.empty()) {
            fs::create_directory(folder);
            fs::permissions(folder, fs::perms::owner_all);
            write_file(folder / "linux_ocr.sh", c.existing);
        }
        auto script = install_ocr_script(folder);
        ASSERT_TRUE(script.ok()) << script.error();
        EXPECT_EQ(*script, folder / "linux_ocr.sh");
        EXPECT_EQ(read_file(*script), builtin);
        // Every case ends with a folder that only its owner can use.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    }

    // Holding the built-in bytes already, the file is left as it is.
    struct stat before {};
    ASSERT_EQ(::stat((folder / "linux_ocr.sh").c_str(), &before), 0);
    ASSERT_TRUE(install_ocr_script(folder).ok());
    struct stat after {};
    ASSERT_EQ(::stat((folder / "linux_ocr.sh").c_str(), &after), 0);
    // The same inode and modification time show the file was neither replaced nor rewritten.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST(OcrScript, LinkPlantedAsTheScriptIsReplacedNotFollowed) {
    TempDir dir;
    const fs::path folder = dir.file("zantrel-ocr");
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    write_file(dir.file("victim"), "keep me");
    // The script's name is a link to a file outside the folder.
    fs::create_symlink(dir.file("victim"), folder / "linux_ocr.sh");

    ASSERT_TRUE(install_ocr_script(folder).ok());
    EXPECT_FALSE(fs::is_symlink(folder / "linux_ocr.sh"));
    EXPECT_EQ(read_file(folder / "linux_ocr.sh"), builtin_ocr_script());
    // The link's target keeps its contents.
    EXPECT_EQ(read_file(dir.file("victim")), "keep me");
}

TEST(OcrScript, FolderThatOthersCouldChangeIsRefused) {
    TempDir dir;
    const fs::path folder = dir.file("zantrel-ocr");
    struct Case {
        const char* name;
        void (*make)(const TempDir&, const fs::path&);
        const char* reason;
    } cases[] = {
        {"symbolic link",
         [](const TempDir& d, const fs::path& f) {
             fs::create_directory(d.file("elsewhere"));
             fs::create_directory_symlink(d.file("elsewhere"), f);
         },
         "it is a symbolic link"},
        {"writable by others",
         [](const TempDir&, const fs::path& f) {
             fs::create_directory(f);
             // Gives everyone every right, including write for others.
             fs::permissions(f, fs::perms::all);
         },
         "other users can write to it"},
        {"a file", [](const TempDir&, const fs::path& f) { write_file(f, "x"); }, "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        // Clears what the previous case left, since the folder may have been a link into
        // elsewhere.
        fs::remove_all(dir.file("elsewhere"));
        c.make(dir, folder);
        auto script = install_ocr_script(folder);
        ASSERT_FALSE(script.ok());
        EXPECT_EQ(script.error(),
                  "Failed to write OCR script: Refusing the temporary folder " + folder.string() + ": " + c.reason);
        // Nothing was written through the link.
        EXPECT_FALSE(fs::exists(dir.file("elsewhere") / "linux_ocr.sh"));
    }
}

TEST(OcrOutput, ReadsBothBlockFormsAndRejectsBrokenOnes) {
    struct Case {
        std::string output;
        const char* error;  // empty: parses
    } cases[] = {
        {"[]", ""},
        {R"([{"text":"Hi","confidence":1,"x":0.1,"y":0.2,"width":0.3,"height":4e-2,"extra":{"a":[1]}}])", ""},
        {R"([["Hi",1,0.1,0.2,0.3,0.04]])", ""},
        {R"([{"text":"Hi","x":0.1,"y":0.2,"width":0.3,"height":0.04}])",
         "Failed to parse OCR output: missing field `confidence`"},
        {R"([{"text":"Hi","text":"Ho","confidence":1,"x":0.1,"y":0.2,"width":0.3,"height":0.04}])",
         "Failed to parse OCR output: duplicate field `text`"},
        {R"([["Hi",1,0.1,0.2,0.3]])",
         "Failed to parse OCR output: invalid length 5, expected struct OcrBlock with 6 elements"},
        {R"([{"text":7,"confidence":1,"x":0.1,"y":0.2,"width":0.3,"height":0.04}])",
         "Failed to parse OCR output: invalid type: integer `7`, expected a string"},
        {R"(["Hi"])", "Failed to parse OCR output: invalid type: string \"Hi\", expected struct OcrBlock"},
        {R"({"text":"Hi"})", "Failed to parse OCR output: invalid type: map, expected a sequence"},
        {"[", "Failed to parse OCR output: [json.exception.parse_error"},
        {std::string(60000, '[') + std::string(60000, ']'),
         "Failed to parse OCR output: the JSON nests deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output.substr(0, 80));
        auto blocks = parse_ocr_output(c.output);
        if (*c.error == '\0') {
            ASSERT_TRUE(blocks.ok()) << blocks.error();
            // Only the empty array gives no blocks. Every other case that parses holds the one
            // block Hi, in object or six-element array form, with 4e-2 read as 0.04 and unknown
            // fields ignored.
            if (blocks->empty()) continue;
            ASSERT_EQ(blocks->size(), 1u);
            expect_block(blocks->front(), {"Hi", 1.0, 0.1, 0.2, 0.3, 0.04});
        } else {
            ASSERT_FALSE(blocks.ok());
            // A prefix match, since parser messages can go on with position details.
            EXPECT_EQ(blocks.error().rfind(c.error, 0), 0u) << blocks.error();
        }
    }
}

class RecognizeText : public ::testing::Test {
protected:
    TempDir dir;
    // Set after dir exists; the script then goes into dir's zantrel-ocr folder.
    ScopedEnv tmpdir{"TMPDIR", dir.path().string()};
};

TEST_F(RecognizeText, FindsTheLinesOfARealImageWithBoxesFromTheBottomLeft) {
    fs::path image = render_text_image(dir, "Searchable scanned words");
    auto blocks = recognize_text(image.string());
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    ASSERT_EQ(blocks->size(), 1u);
    const OcrBlock& line = blocks->front();
    EXPECT_EQ(line.text, "Searchable scanned words");
    EXPECT_GT(line.confidence, 0.5);
    EXPECT_LE(line.confidence, 1.0);
    // The text's baseline is at 100 of 200 points, starting at 60 of 612.
    EXPECT_NEAR(line.x, 60.0 / 612, 0.01);
    EXPECT_NEAR(line.y, 0.5, 0.06);
    EXPECT_GT(line.width, 0.4);
    // The height is near the 28-point font size over the 200-point page, 0.14; boxes are fractions
    // of the image size.
    EXPECT_NEAR(line.height, 28.0 / 200, 0.05);
    EXPECT_TRUE(fs::exists(dir.file("zantrel-ocr") / "linux_ocr.sh"));
}

TEST_F(RecognizeText, AnImageThatCannotBeLoadedGivesNoBlocks) {
    write_file(dir.file("broken.png"), "\x89PNG\r\n\x1a\n truncated");
    write_file(dir.file("names.txt"), (dir.file("broken.png")).string() + "\n");
    // A truncated PNG, a text file naming that PNG, and a path that does not exist: none of them
    // is an error, and all give no blocks.
    for (const char* name : {"broken.png", "names.txt", "missing.png"}) {
        SCOPED_TRACE(name);
        auto blocks = recognize_text(dir.file(name).string());
        ASSERT_TRUE(blocks.ok()) << blocks.error();
        EXPECT_TRUE(blocks->empty());
    }
}

// A stand-in recognizer on the search path shows how the script turns
// awkward words into JSON text.
TEST_F(RecognizeText, ScriptEscapesEveryWordIntoValidJson) {
    fs::path bin = dir.file("bin");
    fs::create_directory(bin);
    // The script ignores the image and prints tab-separated rows: a 1000 x 2000 page, one line of
    // two words with confidences 90 and 70, and a second line whose only word is blank.
    write_file(bin / "tesseract",
               "#!/bin/sh\n"
               "printf "
               "'level\\tpage_num\\tblock_num\\tpar_num\\tline_num\\tword_"
               "num\\tleft\\ttop\\twidth\\theight\\tconf\\ttext\\n'\n"
               "printf '1\\t1\\t0\\t0\\t0\\t0\\t0\\t0\\t1000\\t2000\\t-1\\t\\n'\n"
               "printf '4\\t1\\t1\\t1\\t1\\t0\\t100\\t200\\t300\\t40\\t-1\\t\\n'\n"
               "printf '5\\t1\\t1\\t1\\t1\\t1\\t100\\t200\\t100\\t40\\t90\\ta\"b\\\\c\\n'\n"
               "printf '5\\t1\\t1\\t1\\t1\\t2\\t200\\t200\\t100\\t40\\t70\\tcaf\\303\\251\\001\\n'\n"
               "printf '4\\t1\\t1\\t1\\t2\\t0\\t0\\t1960\\t1000\\t40\\t-1\\t\\n'\n"
               "printf '5\\t1\\t1\\t1\\t2\\t1\\t0\\t1960\\t1000\\t40\\t-1\\t \\n'\n");
    fs::permissions(bin / "tesseract", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    fs::path image = render_text_image(dir, "x");

    auto blocks = recognize_text(image.string());
    ASSERT_TRUE(blocks.ok()) << blocks.error();
    ASSERT_EQ(blocks->size(), 1u);  // the line of blank words is left out
    // Words are joined with a space, and the confidence is the mean of 90 and 70 over 100, which
    // is 0.8. From the line row, x = 100 / 1000 = 0.1, width = 300 / 1000 = 0.3, height = 40 /
    // 2000 = 0.02, and y from the bottom is (2000 - 200 - 40) / 2000 = 0.88. The quote, backslash,
    // UTF-8 and control byte come through intact.
    expect_block(blocks->front(), {"a\"b\\c caf\xC3\xA9\x01", 0.8, 0.1, 0.88, 0.3, 0.02});
}

TEST_F(RecognizeText, FailuresOfTheChildAreReportedWithTheirCause) {
    fs::path image = render_text_image(dir, "x");
    // Every tool the script needs, but no recognizer.
    fs::path bin = dir.file("bin");
    fs::create_directory(bin);
    // The script's tools are reached through links in bin, and tesseract is not among them.
    for (const char* tool : {"sh", "od", "tr", "mktemp", "timeout", "grep", "cat", "rm", "awk"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
    }
    {
        ScopedEnv path("PATH", bin.string());
        auto blocks = recognize_text(image.string());
        ASSERT_FALSE(blocks.ok());
        // The failure comes from timeout, with its message kept and the trailing newline dropped.
        EXPECT_EQ(blocks.error().rfind("OCR failed: timeout: failed to run command", 0), 0u) << blocks.error();
        EXPECT_NE(blocks.error().back(), '\n');
    }
    {
        // A PATH with nothing on it, so the child cannot be started at all.
        ScopedEnv path("PATH", dir.file("nowhere").string());
        auto blocks = recognize_text(image.string());
        ASSERT_FALSE(blocks.ok());
        EXPECT_EQ(blocks.error(), "Failed to run OCR: No such file or directory (os error 2)");
    }
}

TEST(OcrScript, WithoutAnImageItPrintsItsUsage) {
    TempDir dir;
    auto script = install_ocr_script(dir.file("zantrel-ocr"));
    ASSERT_TRUE(script.ok());
    // Runs the installed script with no arguments and captures its stderr.
    std::string command = "sh " + script->string() + " 2>" + dir.file("err").string();
    int status = std::system(command.c_str());
    // Without arguments the script exits with status 1 and prints one usage line.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(read_file(dir.file("err")), "Usage: linux_ocr.sh <image_path>\n");
}

}  // namespace
}  // namespace zantrel::pdf::ocr
