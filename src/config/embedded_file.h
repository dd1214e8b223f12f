// One stored file as the build embedded it into the executable.
#pragma once

#include <cstddef>

namespace zantrel::config {

struct EmbeddedFile {
    const char* key;            // the file's path in the built folder, with a leading "/"
    const unsigned char* data;  // one Brotli stream
    std::size_t stored_size;
    std::size_t original_size;
};

}  // namespace zantrel::config
