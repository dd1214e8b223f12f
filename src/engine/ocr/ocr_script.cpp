#include "engine/ocr/ocr_script.h"

#include <cstddef>

namespace zantrel::pdf::ocr {

// linux_ocr.sh beside this file, turned into bytes by the build (cmake/ZantrelTextEmbedding.cmake).
extern const char kLinuxOcrScript[];
extern const std::size_t kLinuxOcrScriptSize;

std::string_view builtin_ocr_script() { return {kLinuxOcrScript, kLinuxOcrScriptSize}; }

}  // namespace zantrel::pdf::ocr
