// The records the engine takes and answers with; the wire writes and reads
// their JSON forms. Plain values: copied, never shared.
#pragma once

#include <cstdint>
#include <string>

namespace zantrel::pdf {

enum class Preset : std::uint8_t { None = 0, Maximum = 1, Balanced = 2, Quality = 3, Ultra = 4 };

struct CompressSettings {
    std::string inputPath;
    std::string outputPath;
    Preset preset = Preset::None;
    bool ocr = false;
    std::uint32_t dpi = 0;
    bool forceGrayscale = false;
    bool autoGrayscale = true;
};

struct PdfMeta {
    std::uint32_t pageCount = 0;
    std::uint32_t imageCount = 0;
    std::uint64_t fileSize = 0;
    std::uint32_t textPageCount = 0;
    bool isEncrypted = false;
    std::string filePath;
    std::string fileName;
    float lossyImageRatio = 0.0f;
    bool isLinearized = false;
    bool usesObjectStreams = false;
    bool likelyOptimized = false;
};

struct CompressionResult {
    std::string outputPath;
    std::uint64_t outputSize = 0;
    std::uint64_t inputSize = 0;
    double duration = 0.0;
    std::uint32_t imagesProcessed = 0;
    std::uint32_t imagesConvertedToGrayscale = 0;
};

struct ProgressInfo {
    double percent = 0.0;
    std::uint32_t currentImage = 0;
    std::uint32_t totalImages = 0;
};

inline constexpr Preset kPresets[] = {Preset::None, Preset::Maximum, Preset::Balanced, Preset::Quality, Preset::Ultra};

// Lower-case name of a preset ("none", "maximum", ...), as the page names it.
const char* preset_name(Preset preset);

}  // namespace zantrel::pdf
