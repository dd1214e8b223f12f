// The JPEG 2000 reader behind JPX image streams (JP2 files and bare codestreams).
#include "image_reader_fuzzer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = zantrel::pdf::decode_jpx_image(data, size);
    if (image) zantrel::fuzz::check_image(*image);
    return 0;
}
