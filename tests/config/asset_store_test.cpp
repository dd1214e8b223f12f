/*
 * Tests AssetStore, which serves page files from a table of brotli-compressed entries. Request
 * paths map to a stored key or fall back to /index.html, and served entries decompress back to
 * their original bytes. A small fixture builds such a table from strings, and damaged bytes must
 * give an error. The other tests check content types by extension and check that the build's
 * embedded table holds the page shell and links each stylesheet. They also check that it lists one
 * content-policy hash for each script, recomputed here with openssl.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "config/assets.h"
#include "support/temp_dir.h"

namespace zantrel::config {
namespace {

std::string brotli(const std::string& bytes) {
    // Sizes the output from the encoder's worst-case bound plus slack. BrotliEncoderCompress
    // rewrites size to the bytes it actually wrote, and the resize keeps only those.
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
    std::string out(size, '\0');
    // Quality 5 with the default window. A failed compression is recorded as a test failure and
    // does not throw.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

// A small table made the way the build makes the embedded one.
class SmallStore : public ::testing::Test {
protected:
    // Keeps the three vectors index-aligned: entry i has key keys[i], raw bytes originals[i] and
    // compressed bytes stored[i].
    void add(const std::string& key, const std::string& bytes) {
        originals.push_back(bytes);
        stored.push_back(brotli(bytes));
        keys.push_back(key);
    }
    // Each entry carries its key, the compressed bytes and their length, and the original length.
    AssetStore store() {
        std::vector<EmbeddedFile> files;
        for (size_t i = 0; i < keys.size(); ++i)
            files.push_back({keys[i].c_str(), reinterpret_cast<const unsigned char*>(stored[i].data()),
                             stored[i].size(), originals[i].size()});
        return AssetStore(files, {});
    }
    std::vector<std::string> keys, originals, stored;
};

TEST_F(SmallStore, RequestPathsResolveToEntriesOrThePageShell) {
    add("/index.html", "<!doctype html><div id=app></div>");
    add("/assets/index-Ab_3-xYz.css", "body{margin:0}");
    add("/assets/a b.js", "export {}");
    // Six bytes including a NUL, so the length is passed explicitly or the string would stop at
    // the NUL.
    add("/fonts/Logo.woff2", std::string("wOF2\0\1", 6));
    AssetStore assets = store();
    // Unknown paths, a broken percent escape, encoded dot-dot segments and a wrong-case directory
    // all get the page shell. A trailing slash is dropped and %20 decodes to a space before
    // lookup.
    const struct {
        const char* request;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/no/such/file.png", "/index.html"},
        {"/settings", "/index.html"},
        {"/assets/index-Ab_3-xYz.css", "/assets/index-Ab_3-xYz.css"},
        {"/assets/index-Ab_3-xYz.css/", "/assets/index-Ab_3-xYz.css"},
        {"/assets/a%20b.js", "/assets/a b.js"},
        {"/assets/a%2", "/index.html"},
        {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
        {"/ASSETS/index-Ab_3-xYz.css", "/index.html"},
        {"/fonts/Logo.woff2", "/fonts/Logo.woff2"},
    };
    for (const auto& c : cases) {
        auto asset = assets.serve(c.request);
        ASSERT_TRUE(asset.ok()) << c.request;
        EXPECT_EQ(asset->key, c.key) << c.request;
        // Compares with the original bytes of the expected key, so a pass shows serve decompresses
        // rather than returning the stored form.
        EXPECT_EQ(asset->bytes, originals[std::find(keys.begin(), keys.end(), c.key) - keys.begin()]) << c.request;
    }
}

TEST_F(SmallStore, DamagedStoredBytesAreAnErrorNotACrash) {
    add("/index.html", "<!doctype html>");
    // Keeping only the first half of the compressed bytes leaves a stream that cannot decode to
    // the end.
    stored[0] = stored[0].substr(0, stored[0].size() / 2);
    auto asset = store().serve("/");
    // serve must report this as a failed result.
    EXPECT_FALSE(asset.ok());
}

TEST(ContentTypes, FollowTheExtension) {
    // The extension is matched without regard to case. Names with no known extension fall back to
    // application/octet-stream, and so does a dot that sits only in a directory name.
    const struct {
        const char* key;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-D9LW4YtT.js", "text/javascript; charset=utf-8"},
        {"/assets/index-BLC06zo_.css", "text/css; charset=utf-8"},
        {"/assets/fonts/Zantrel-Logo.woff2", "font/woff2"},
        {"/zantrel-icon.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml"},
        {"/.DS_Store", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/dir.js/file", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

// The script's hash in the page's content policy, by openssl rather than by the
// build's own code.
std::string sha256_source(const fixtures::TempDir& dir, const std::string& bytes) {
    // Writes the script to a temp file, then pipes openssl's raw digest through base64 on one
    // line. If popen fails, the hash text stays empty and the comparison fails.
    const std::filesystem::path file = dir.file("script.js");
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string command = "openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A";
    std::string encoded;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char piece[128];
        while (std::fgets(piece, sizeof piece, pipe)) encoded += piece;
        ::pclose(pipe);
    }
    return "'sha256-" + encoded + "'";
}

TEST(EmbeddedStore, HoldsThePageShellAndHashesEveryServedScript) {
    // Reads the table built into the binary, not the fixture's.
    const AssetStore& assets = AssetStore::embedded();
    auto index = assets.serve("/");
    ASSERT_TRUE(index.ok());
    EXPECT_EQ(index->key, "/index.html");
    EXPECT_NE(index->bytes.find("<div id=\"app\">"), std::string::npos);

    const fixtures::TempDir dir;
    std::vector<std::string> expected;
    bool has_stylesheet = false;
    for (const auto& key : assets.keys()) {
        auto asset = assets.get(key);
        ASSERT_TRUE(asset.ok()) << key;
        // Matched by prefix, so the charset suffix on the type does not matter.
        if (asset->content_type.rfind("text/javascript", 0) == 0) expected.push_back(sha256_source(dir, asset->bytes));
        if (asset->content_type.rfind("text/css", 0) == 0) {
            has_stylesheet = true;
            // Every stylesheet key must appear somewhere in the page shell's text.
            EXPECT_NE(index->bytes.find(key), std::string::npos) << "the page shell links " << key;
        }
    }
    EXPECT_TRUE(has_stylesheet);
    ASSERT_FALSE(expected.empty());
    auto hashes = assets.script_hashes();
    // Both lists are sorted because only their contents are compared, not their order.
    std::sort(hashes.begin(), hashes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hashes, expected);
    // 53 characters: the opening quote and sha256- make 8, a 32-byte digest is 44 in base64, and 1
    // is the closing quote.
    for (const auto& hash : hashes) EXPECT_EQ(hash.size(), 53u);
}

}  // namespace
}  // namespace zantrel::config
