// Recompression of one image stream. The first byte picks the settings: bits 0-2
// a resolution and quality as the presets have them, bit 3 forced gray, bit 4
// automatic gray; the rest is the stream (see fuzz_input.h).
#include <qpdf/Buffer.hh>

#include "engine/images/color_space.h"
#include "engine/images/image_recompression.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zantrel::pdf;
    if (size == 0) return -1;
    static constexpr double kResolutions[8] = {72, 150, 300, 300, 300, 36, 96, 600};
    static constexpr std::uint8_t kQualities[8] = {35, 60, 85, 10, 110, 35, 60, 85};
    const std::uint8_t settings = data[0];
    QPDF pdf;
    pdf.emptyPDF();
    auto stream = zantrel::fuzz::stream_from_input(pdf, zantrel::fuzz::bytes_of(data + 1, size - 1));
    if (!stream) return -1;
    try {
        std::optional<ImageColorInfo> color_info;
        if (auto info = resolve_image_color_info(stream->getDict())) color_info = std::move(*info);
        const auto before = stream->getRawStreamData();
        const std::string stored(reinterpret_cast<const char*>(before->getBuffer()), before->getSize());
        // The three steps as the compression runs them on one image.
        bool replaced = false;
        if (auto job = read_image_for_recompression(*stream, std::move(color_info))) {
            const RecompressionSettings chosen{kQualities[settings & 7], (settings & 8) != 0, (settings & 16) != 0,
                                               kResolutions[settings & 7]};
            if (auto image = recompress_samples(*job, chosen)) {
                write_recompressed_image(*stream, std::move(*image));
                replaced = true;
            }
        }
        const auto after = stream->getRawStreamData();
        const std::string now(reinterpret_cast<const char*>(after->getBuffer()), after->getSize());
        // A failure leaves the stream as it was; a success makes it strictly smaller.
        if (!replaced && now != stored) std::abort();
        if (replaced && now.size() >= stored.size()) std::abort();
    } catch (const std::exception&) {
        // The caller handles each image in a try block of its own.
    }
    return 0;
}
