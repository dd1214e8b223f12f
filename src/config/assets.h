// The built interface files, compressed into the executable at build time and
// served from memory: nothing is read from disk.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/embedded_file.h"

namespace zantrel::config {

struct Asset {
    std::string key;
    std::string content_type;
    std::string bytes;  // decompressed
};

class AssetStore {
public:
    AssetStore(std::vector<EmbeddedFile> files, std::vector<std::string> script_hashes);

    // The store the build embedded into this executable.
    static const AssetStore& embedded();

    // The file under exactly this key, decompressed.
    Result<Asset> get(std::string_view key) const;
    // What a request for `path` is answered with: a trailing "/" removed, percent
    // escapes decoded, an empty path or a path without an entry giving "/index.html".
    Result<Asset> serve(std::string_view path) const;

    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;
    // "'sha256-<base64>'" for each served script.
    const std::vector<std::string>& script_hashes() const { return script_hashes_; }

private:
    const EmbeddedFile* find(std::string_view key) const;

    std::vector<EmbeddedFile> files_;  // sorted by key
    std::vector<std::string> script_hashes_;
};

inline constexpr std::string_view kIndexKey = "/index.html";

// The key a request path maps to before the fallback: trailing "/" removed,
// percent escapes decoded, a leading "/" ensured.
std::string request_key(std::string_view path);

// The content type for a file name, by its extension.
std::string content_type_for(std::string_view key);

}  // namespace zantrel::config
