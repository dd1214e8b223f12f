// The key-value store's files: names kept inside the data folder, writes that
// replace the file whole, damaged files set aside rather than lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/services/store_file.h"

namespace zantrel::host {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty folder of its own under the system's temporary folder, removed again
// when it ends, plus helpers that read and write raw bytes.
class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name in the folder name keep parallel runs and the
        // separate tests apart.
        dir = fs::temp_directory_path() / ("zantrel-store-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run under the same name left behind.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    fs::path dir;
};

TEST_F(StoreFile, NamesStayInsideTheDataFolder) {
    EXPECT_EQ(*store_file_path("/data", "settings.json"), fs::path("/data/settings.json"));
    EXPECT_EQ(*store_file_path("/data", "stores/a.json"), fs::path("/data/stores/a.json"));
    // Refused: empty, absolute, climbing out with .., going in and then climbing back out, ending
    // at the folder itself, and naming no file.
    for (const char* name : {"", "/etc/passwd", "../settings.json", "a/../../b.json", "a/..", "..", "stores/"})
        EXPECT_FALSE(store_file_path("/data", name).ok()) << name;
}

TEST_F(StoreFile, WritesReadBackInOrderWithNothingLeftBeside) {
    const fs::path file = dir / "nested" / "settings.json";
    // Neither the file nor its parent folder exists yet, so it reads as empty data, and the write
    // below must create the folder.
    EXPECT_TRUE(read_store_file(file)->empty());
    StoreData data = StoreData::object();
    data["zeta"] = true;
    data["alpha"] = nullptr;
    data["locale"] = "de";
    ASSERT_TRUE(write_store_file(file, data).ok());
    // Changing alpha after it was written keeps its place, because the dump below lists keys in
    // insertion order, not sorted.
    data["alpha"] = 3;
    ASSERT_TRUE(write_store_file(file, data).ok());
    auto back = read_store_file(file);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back->dump(), R"({"zeta":true,"alpha":3,"locale":"de"})");
    int entries = 0;
    // After two replacing writes, only the store file itself may remain in the folder.
    for (const auto& entry : fs::directory_iterator(file.parent_path())) entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1) << "a temporary file was left beside the store";
}

TEST_F(StoreFile, DamagedFileIsSetAsideAndReadAsEmpty) {
    // A document nested 60000 levels deep, which must count as damage like the other cases.
    const std::string too_deep = "{\"a\":" + std::string(60000, '[') + std::string(60000, ']') + "}";
    for (const std::string bytes :
         {"{\"locale\": \"de\"", "[1, 2]", "\"text\"", "\xff\xfe garbage", "", too_deep.c_str()}) {
        const fs::path file = dir / "settings.json";
        fs::path aside = file;
        aside += ".damaged";
        write(file, bytes);
        auto data = read_store_file(file);
        ASSERT_TRUE(data.ok()) << data.error();
        EXPECT_TRUE(data->empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(read(aside), bytes);
        fs::remove(aside);
    }
}

TEST_F(StoreFile, UnreadableOrUnwritablePlacesFailWithoutTouchingAnything) {
    const fs::path folder_in_the_way = dir / "settings.json";
    fs::create_directories(folder_in_the_way);
    // A folder standing at the file's name fails to read and is left in place, with nothing set
    // aside.
    EXPECT_FALSE(read_store_file(folder_in_the_way).ok());
    EXPECT_TRUE(fs::is_directory(folder_in_the_way));
    EXPECT_FALSE(fs::exists(dir / "settings.json.damaged"));

    write(dir / "plain", "x");
    // A plain file sits where the parent folder would go, so the write fails and that file keeps
    // its one byte.
    auto written = write_store_file(dir / "plain" / "settings.json", StoreData::object());
    EXPECT_FALSE(written.ok());
    EXPECT_EQ(read(dir / "plain"), "x");
}

}  // namespace
}  // namespace zantrel::host
