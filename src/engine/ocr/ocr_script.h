// The recognition script the engine carries inside itself and runs once per page image.
#pragma once

#include <string_view>

namespace zantrel::pdf::ocr {

// The exact bytes of the script file.
std::string_view builtin_ocr_script();

}  // namespace zantrel::pdf::ocr
