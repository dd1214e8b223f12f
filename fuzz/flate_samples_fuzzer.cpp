// Inflated image samples turned into a raster image, as the recompression does
// for a Flate image: the dictionary decides the layout, predictor and palette.
#include "engine/images/color_space.h"
#include "engine/images/image_decoding.h"
#include "fuzz_input.h"
#include "image_reader_fuzzer.h"

namespace {

std::uint32_t dimension(QPDFObjectHandle dictionary, const char* key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isIndirect() || !value.isInteger()) return 0;
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(value.getIntValue()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrel::pdf;
    QPDF pdf;
    pdf.emptyPDF();
    auto stream = zantrel::fuzz::stream_from_input(pdf, zantrel::fuzz::bytes_of(data, size));
    if (!stream) return -1;
    try {
        QPDFObjectHandle dictionary = stream->getDict();
        const std::uint32_t width = dimension(dictionary, "/Width"), height = dimension(dictionary, "/Height");
        if (width == 0 || height == 0) return 0;
        std::optional<ImageColorInfo> color_info;
        if (auto info = resolve_image_color_info(dictionary)) color_info = std::move(*info);
        const auto bytes = stream->getRawStreamData();
        std::vector<std::uint8_t> samples(bytes->getBuffer(), bytes->getBuffer() + bytes->getSize());
        auto image = decode_flate_image(std::move(samples), width, height, dictionary, color_info);
        if (image) zantrel::fuzz::check_image(*image);
    } catch (const std::exception&) {
        // The caller handles each image in a try block of its own.
    }
    return 0;
}
