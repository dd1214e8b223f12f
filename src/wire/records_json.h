// The JSON forms of the records that cross the bridge: the compression
// settings the page sends, and every record the native side answers or emits.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "common/result.h"
#include "engine/records.h"
#include "updater/installer_download.h"
#include "updater/update_check.h"

namespace zantrel::wire {

// The answer of `check_arch_mismatch`.
struct ArchCheckResult {
    bool mismatch = false;
    std::string compiledArch;
    std::string nativeArch;
};

Result<pdf::Preset> read_preset(const nlohmann::json& value);
Result<pdf::CompressSettings> read_compress_settings(const nlohmann::json& value);

std::string to_json(const pdf::PdfMeta& meta);
std::string to_json(const pdf::CompressionResult& result);
std::string to_json(const pdf::ProgressInfo& progress);
std::string to_json(const updater::UpdateCheckResult& result);
std::string to_json(const updater::DownloadProgress& progress);
std::string to_json(const ArchCheckResult& result);

}  // namespace zantrel::wire
