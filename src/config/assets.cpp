/*
 * Serves files that are stored as Brotli streams in tables the build generates. The constructor
 * sorts the entries by key so that find can binary-search them. get decompresses one entry into a
 * buffer of its recorded original size. serve maps a request path to a key with request_key and
 * falls back to the index page. content_type_for picks a media type from the name's last
 * extension, and embedded builds the store once from the generated tables.
 */
#include "config/assets.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <brotli/decode.h>

namespace zantrel::config {

AssetStore::AssetStore(std::vector<EmbeddedFile> files, std::vector<std::string> script_hashes)
    : files_(std::move(files)), script_hashes_(std::move(script_hashes)) {
    // find's lower_bound depends on this order; without it, lookups could miss entries that are
    // present.
    std::sort(files_.begin(), files_.end(),
              [](const EmbeddedFile& a, const EmbeddedFile& b) { return std::string_view(a.key) < b.key; });
}

const EmbeddedFile* AssetStore::find(std::string_view key) const {
    auto it = std::lower_bound(files_.begin(), files_.end(), key, [](const EmbeddedFile& file, std::string_view k) {
        return std::string_view(file.key) < k;
    });
    // lower_bound returns the first key not below the request, so an exact comparison is still
    // needed to confirm a match.
    if (it == files_.end() || std::string_view(it->key) != key) return nullptr;
    return &*it;
}

bool AssetStore::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string> AssetStore::keys() const {
    std::vector<std::string> out;
    for (const auto& file : files_) out.emplace_back(file.key);
    return out;
}

Result<Asset> AssetStore::get(std::string_view key) const {
    const EmbeddedFile* file = find(key);
    if (!file) return fail("no embedded file " + std::string(key));
    // The buffer has exactly original_size bytes; a stream that decodes to any other length fails
    // the check below.
    std::string bytes(file->original_size, '\0');
    size_t decoded = bytes.size();
    auto status =
        BrotliDecoderDecompress(file->stored_size, file->data, &decoded, reinterpret_cast<uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->original_size)
        return fail("embedded file " + std::string(key) + " cannot be decompressed");
    return Asset{file->key, content_type_for(file->key), std::move(bytes)};
}

Result<Asset> AssetStore::serve(std::string_view path) const {
    std::string key = request_key(path);
    // The root "/" always gets the index page. Example: "/app/" becomes "/app", which is served
    // when present and otherwise gives "/index.html".
    if (key != "/" && contains(key)) return get(key);
    return get(kIndexKey);
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // i + 2 < size requires both hex digits to be present, so a "%4" at the end or "%zz" is
        // copied literally.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]);
            int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::string request_key(std::string_view path) {
    std::string decoded = percent_decode(path);
    // A lone "/" keeps its slash. Example: "a%20b/" decodes to "a b/", drops the trailing slash
    // and gains a leading one, giving "/a b".
    if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    if (decoded.empty() || decoded.front() != '/') decoded.insert(decoded.begin(), '/');
    return decoded;
}

std::string content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".wasm", "application/wasm"},
    }};
    // Only the last path segment counts, so a dot in a folder name, as in "/v1.2/app", gives no
    // extension.
    auto slash = key.rfind('/');
    std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string extension(name.substr(dot));
    // Extensions are compared in lower case, so "LOGO.PNG" gives "image/png".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return std::string(type);
    return "application/octet-stream";
}

}  // namespace zantrel::config

#include "config/embedded_data.h"

namespace zantrel::config {

// The function-local static builds the store on the first call; later calls return the same store.
const AssetStore& AssetStore::embedded() {
    static const AssetStore store(
        std::vector<EmbeddedFile>(embedded_data::kFiles, embedded_data::kFiles + embedded_data::kFileCount),
        std::vector<std::string>(embedded_data::kScriptHashes,
                                 embedded_data::kScriptHashes + embedded_data::kScriptHashCount));
    return store;
}

}  // namespace zantrel::config
