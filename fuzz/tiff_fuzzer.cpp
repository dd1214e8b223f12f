// The TIFF reader behind DCT image streams.
#include "image_reader_fuzzer.h"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return zantrel::fuzz::read_image_format(data, size, {"II*\0"sv, "MM\0*"sv});
}
