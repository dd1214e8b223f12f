// The key-value store's files: where a named store lives in the data folder,
// reading it (a damaged file is set aside, not lost) and writing it so that a
// crash never leaves a half-written file.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace zantrel::host {

// Keys keep the order in which they were first set, in memory and on disk.
using StoreData = nlohmann::ordered_json;

// The file of the store `name` inside `data_dir`. Refuses names that could
// reach outside it: empty, absolute, or with a ".." component.
Result<std::filesystem::path> store_file_path(const std::filesystem::path& data_dir, const std::string& name);

// The suffix of the copy a damaged store file is moved to.
inline constexpr const char* kDamagedSuffix = ".damaged";

// The store's entries: empty when the file does not exist. A file that is not a
// JSON object is moved aside to "<file>.damaged" and read as empty. Fails when
// the file exists but cannot be read (nothing is then moved or overwritten).
Result<StoreData> read_store_file(const std::filesystem::path& file);

// Writes `data` to `file` through a temporary file beside it, synced to disk
// before it replaces the old one; creates the folders it needs.
Result<void> write_store_file(const std::filesystem::path& file, const StoreData& data);

}  // namespace zantrel::host
