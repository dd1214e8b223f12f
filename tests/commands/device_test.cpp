/*
 * Tests arch_of_executable, which classifies a file by its leading bytes, and the fixed JSON
 * record from check_arch_mismatch. A file whose first four bytes match one of the listed magic
 * values, in either byte order, gives "Universal (x86_64)". Everything else gives "x86_64": an ELF
 * header, short or empty files, a missing path, no path at all, or a directory.
 */
#include "commands/device.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace zantrel::commands {
namespace {

TEST(GetArch, ReadsTheUniversalMagicInEitherByteOrder) {
    fixtures::TempDir dir;
    struct Case {
        std::string name;
        std::string head;  // the file's bytes; empty name below means no file at all
        std::string expected;
    };
    // Only the first four bytes decide the result. fat-be carries extra bytes and still matches,
    // while three bytes of a magic value are not enough.
    const Case cases[] = {
        {"fat-be", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x02", 8), "Universal (x86_64)"},
        {"fat64-be", std::string("\xCA\xFE\xBA\xBF", 4), "Universal (x86_64)"},
        {"fat-le", std::string("\xBE\xBA\xFE\xCA\x01", 5), "Universal (x86_64)"},
        {"fat64-le", std::string("\xBF\xBA\xFE\xCA", 4), "Universal (x86_64)"},
        {"elf",
         std::string("\x7F"
                     "ELF\x02\x01\x01",
                     7),
         "x86_64"},
        {"short", std::string("\xCA\xFE\xBA", 3), "x86_64"},
        {"empty", std::string(), "x86_64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = dir.file(c.name);
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // file is read.
        std::ofstream(path, std::ios::binary) << c.head;
        EXPECT_EQ(arch_of_executable(path), c.expected);
    }
    EXPECT_EQ(arch_of_executable(dir.file("missing")), "x86_64");
    EXPECT_EQ(arch_of_executable(std::nullopt), "x86_64");
    EXPECT_EQ(arch_of_executable(dir.path()), "x86_64");
    // This test executable is an ELF file.
    EXPECT_EQ(get_arch(), "x86_64");
}

TEST(CheckArchMismatch, AnswersTheFixedRecordInFieldOrder) {
    // Calling twice checks that the record does not change between calls.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(to_json(check_arch_mismatch()),
                  R"({"mismatch":false,"compiledArch":"universal","nativeArch":"universal"})");
    }
}

}  // namespace
}  // namespace zantrel::commands
