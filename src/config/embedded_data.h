// What the build-time embedding tool generates (see cmake/ZantrelAssets.cmake).
#pragma once

#include <cstddef>

#include "config/embedded_file.h"

namespace zantrel::config::embedded_data {

extern const EmbeddedFile kFiles[];
extern const std::size_t kFileCount;
extern const char* const kScriptHashes[];
extern const std::size_t kScriptHashCount;

extern const unsigned char* const kIconRgba;
extern const int kIconWidth;
extern const int kIconHeight;

}  // namespace zantrel::config::embedded_data
