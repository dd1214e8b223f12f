// Text recognition of one page image through the built-in script.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf::ocr {

// One recognized line. The box is normalized to 0..1 with the origin at the
// image's bottom-left corner, like PDF page space.
struct OcrBlock {
    std::string text;
    double confidence = 0.0;  // carried along, not used by the layer
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// The temporary folder "zantrel-ocr" that holds the script.
std::filesystem::path ocr_script_folder();

// Puts the built-in script into `folder`, rewriting the file only when its bytes
// differ; answers the script's path.
Result<std::filesystem::path> install_ocr_script(const std::filesystem::path& folder);

// The script's standard output: a JSON array of blocks, each an object with the
// six fields or an array of the six values in field order.
Result<std::vector<OcrBlock>> parse_ocr_output(std::string_view output);

// Runs the script on the image and answers its blocks in the order printed.
Result<std::vector<OcrBlock>> recognize_text(const std::string& image_path);

}  // namespace zantrel::pdf::ocr
