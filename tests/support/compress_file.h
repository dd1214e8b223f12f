// One compression as the engine's tests run it: settings for an input, an output
// and a preset, run to the end without a cancel.
#pragma once

#include <atomic>
#include <filesystem>

#include "engine/compress.h"

namespace zantrel::fixtures {

inline pdf::CompressSettings compress_settings(const std::filesystem::path& input, const std::filesystem::path& output,
                                               pdf::Preset preset) {
    pdf::CompressSettings settings;
    settings.inputPath = input.string();
    settings.outputPath = output.string();
    settings.preset = preset;
    return settings;
}

inline Result<pdf::CompressionResult> compress_file(const pdf::CompressSettings& settings,
                                                    const pdf::ProgressCallback& on_progress = nullptr) {
    std::atomic<bool> cancel{false};
    return pdf::compress(settings, on_progress, cancel);
}

inline Result<pdf::CompressionResult> compress_file(const std::filesystem::path& input,
                                                    const std::filesystem::path& output, pdf::Preset preset) {
    return compress_file(compress_settings(input, output, preset));
}

}  // namespace zantrel::fixtures
