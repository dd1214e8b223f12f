#include "engine/images/image_recompression.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include <qpdf/Buffer.hh>

#include "common/checked_size.h"
#include "engine/document/flate_inflation.h"
#include "engine/images/filter_chain.h"
#include "engine/images/image_decoding.h"
#include "engine/images/jpeg_encoding.h"
#include "engine/images/lanczos_resampler.h"

namespace zantrel::pdf {

namespace {

// /Width or /Height held directly as an integer (its low 32 bits), else 0.
std::uint32_t dimension(QPDFObjectHandle dictionary, const char* key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isIndirect() || !value.isInteger()) return 0;
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(value.getIntValue()));
}

std::uint32_t scaled(std::uint32_t size, double scale) {
    const double value = std::round(size * scale);
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

// A /Decode array other than the default maps samples to other colors
// (inverted scans, Adobe CMYK JPEGs); the re-encoded image drops the array,
// so such an image would come out as a negative.
bool has_mapping_decode(QPDFObjectHandle dictionary, bool indexed) {
    QPDFObjectHandle decode = dictionary.getKey("/Decode");
    if (decode.isIndirect() || !decode.isArray()) return false;
    const double high = indexed ? 255.0 : 1.0;
    const int items = decode.getArrayNItems();
    for (int i = 0; i < items; ++i) {
        QPDFObjectHandle item = decode.getArrayItem(i);
        if (!item.isNumber() || item.getNumericValue() != (i % 2 == 0 ? 0.0 : high)) return true;
    }
    return false;
}

// Images that a JPEG cannot stand in for. Samples in Lab would be written out as
// RGB; a color-key mask names exact sample values, which neither a lossy nor a
// gray copy keeps.
Result<void> must_stay_as_it_is(QPDFObjectHandle dictionary) {
    if (uses_lab_colors(dictionary.getKey("/ColorSpace"))) return fail("Lab colour space left as it is");
    if (dictionary.getKey("/Mask").isArray()) return fail("Colour-key mask left as it is");
    return {};
}

// What a Flate image's samples inflate to, from its dictionary: rows of width x
// channels samples, each with room for a PNG predictor's filter-type byte.
// 0 when the layout is not known.
std::size_t expected_sample_bytes(const ImageRecompressionJob& job) {
    if (!job.color_info || job.color_info->channels == 0) return 0;
    std::uint64_t bits = 8;
    QPDFObjectHandle dictionary = job.dictionary;
    QPDFObjectHandle bpc = dictionary.getKey("/BitsPerComponent");
    if (!bpc.isIndirect() && bpc.isInteger()) bits = static_cast<std::uint32_t>(bpc.getIntValue());
    const auto row_bits = checked_product({job.width, job.color_info->channels, bits});
    if (!row_bits) return 0;
    const auto total = checked_product({(*row_bits + 7) / 8 + 1, job.height});
    return total && *total <= kInflateLimit ? static_cast<std::size_t>(*total) : 0;
}

constexpr const char* kMattedMaskKept = "Image with a matted soft mask left as it is";

// The colour a soft mask says the image was blended with, one entry per
// component of the image's colour space. A mask given any other way has none.
std::vector<double> matte_of(QPDFObjectHandle dictionary) {
    QPDFObjectHandle mask = dictionary.getKey("/SMask");
    if (!mask.isStream()) return {};
    QPDFObjectHandle matte = mask.getDict().getKey("/Matte");
    if (!matte.isArray()) return {};
    std::vector<double> entries;
    for (QPDFObjectHandle item : matte.aitems()) entries.push_back(item.isNumber() ? item.getNumericValue() : 0.0);
    return entries;
}

// A matted mask must keep one /Matte entry per component of its image. The
// blend is linear, so the luma of the matte colour is exactly the matte of the
// luma image; any other change of components has no such rule.
Result<std::vector<double>> matte_for(const ImageRecompressionJob& job, std::uint32_t channels) {
    if (job.matte.empty()) return std::vector<double>{};
    const bool indexed = job.color_info && job.color_info->indexed;
    if (!indexed && job.matte.size() == channels) return std::vector<double>{};
    if (!indexed && job.matte.size() == 3 && channels == 1) {
        return std::vector<double>{0.299 * job.matte[0] + 0.587 * job.matte[1] + 0.114 * job.matte[2]};
    }
    return fail(kMattedMaskKept);
}

RasterImage resized(const RasterImage& image, std::uint32_t width, std::uint32_t height) {
    RasterImage source_8bit;
    const RasterImage* source = &image;
    if (image.bits == 16) {
        // The resampler works on 8-bit samples; the channels stay as they are.
        source_8bit = blank_raster_image(image.width, image.height, image.channels);
        std::transform(image.wide_samples.begin(), image.wide_samples.end(), source_8bit.samples.begin(),
                       [](std::uint16_t v) { return static_cast<std::uint8_t>((v * 255u + 32767u) / 65535u); });
        source = &source_8bit;
    }
    RasterImage out;
    out.width = width;
    out.height = height;
    out.channels = source->channels;
    out.samples =
        resize_lanczos3(source->samples.data(), source->width, source->height, source->channels, width, height);
    return out;
}

}  // namespace

bool is_effectively_grayscale(const RasterImage& image) {
    if (image.channels == 1) return true;
    if (image.channels != 3) return false;
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    if (pixels == 0) return false;
    const std::uint64_t step = std::max<std::uint64_t>(pixels / 256, 1);
    const bool wide = image.bits == 16;
    std::uint32_t sampled = 0, near_gray = 0;
    for (std::uint64_t i = 0; i < pixels; i += step) {
        const std::size_t at = static_cast<std::size_t>(i) * 3;
        const int r = wide ? image.wide_samples[at] : image.samples[at];
        const int g = wide ? image.wide_samples[at + 1] : image.samples[at + 1];
        const int b = wide ? image.wide_samples[at + 2] : image.samples[at + 2];
        const int rg = std::abs(r - g), gb = std::abs(g - b);
        const bool near = wide ? (rg <= 1280 && gb <= 1280) : (rg < 6 && gb < 6);
        ++sampled;
        if (near) ++near_gray;
    }
    return static_cast<float>(near_gray) / static_cast<float>(sampled) >= 0.95f;
}

std::uint64_t estimated_working_bytes(QPDFObjectHandle dictionary, const std::optional<ImageColorInfo>& color_info) {
    const std::uint64_t width = dimension(dictionary, "/Width"), height = dimension(dictionary, "/Height");
    QPDFObjectHandle bpc = dictionary.getKey("/BitsPerComponent");
    const std::uint64_t sample_bytes = !bpc.isIndirect() && bpc.isInteger() && bpc.getIntValue() > 8 ? 2 : 1;
    QPDFObjectHandle length = dictionary.getKey("/Length");
    const std::uint64_t stored =
        !length.isIndirect() && length.isInteger() && length.getIntValue() > 0 ? length.getIntValue() : 0;
    // Without a known colour space, as for RGB.
    const std::uint64_t channels = color_info && color_info->channels > 0 ? color_info->channels : 3;
    const std::uint64_t decoded_channels =
        color_info && color_info->indexed ? color_info->indexed->base_channels : std::min<std::uint64_t>(channels, 3);
    const std::string filter = get_filter_name(dictionary);
    // Besides the stored bytes: the picture and one copy of it; Flate samples as
    // inflated and with their predictor undone; OpenJPEG's 32-bit samples.
    const std::uint64_t picture = 2 * decoded_channels * sample_bytes;
    const std::uint64_t per_pixel = filter == "DCTDecode"   ? picture
                                    : filter == "JPXDecode" ? picture + 4 * channels
                                                            : picture + 2 * channels * sample_bytes;
    const auto pixels = checked_product({width, height, per_pixel});
    return pixels && *pixels <= UINT64_MAX - stored ? *pixels + stored : UINT64_MAX;
}

namespace {

// Reads every object a dictionary reaches (not stream data), so that the
// document has nothing left to resolve when the dictionary is read later,
// possibly on another thread.
void resolve_reachable(QPDFObjectHandle object, std::set<QPDFObjGen>& seen, int depth) {
    if (depth > 8) return;
    if (object.isIndirect() && !seen.insert(object.getObjGen()).second) return;
    if (object.isDictionary() || object.isStream()) {
        QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
        for (const std::string& key : dictionary.getKeys()) resolve_reachable(dictionary.getKey(key), seen, depth + 1);
    } else if (object.isArray()) {
        for (int i = 0; i < object.getArrayNItems(); ++i) resolve_reachable(object.getArrayItem(i), seen, depth + 1);
    }
}

}  // namespace

Result<ImageRecompressionJob> read_image_for_recompression(QPDFObjectHandle stream,
                                                           std::optional<ImageColorInfo> color_info,
                                                           const std::atomic<bool>* cancel) {
    ImageRecompressionJob job;
    job.dictionary = stream.getDict();
    std::set<QPDFObjGen> seen;
    resolve_reachable(job.dictionary, seen, 0);
    job.filter = get_filter_name(job.dictionary);
    job.stored = stream.getRawStreamData();
    if (job.filter != "FlateDecode" && job.filter != "DCTDecode" && job.filter != "JPXDecode") {
        return fail("Unsupported filter: " + job.filter);
    }
    if (auto kept = must_stay_as_it_is(job.dictionary); !kept) return fail(kept.error());

    // What the image decoders read: the stored bytes of one DCT or JPX coding, or raw
    // samples. A chain of filters is undone here, up to its final image coding.
    job.coding = job.filter == "FlateDecode" ? std::string() : job.filter;
    job.chained = has_filter_chain(job.dictionary);
    if (job.chained) {
        auto data = undo_filter_chain(stream, {.limit = kInflateLimit, .cancel = cancel});
        if (!data) return fail(data.error());
        job.coding = std::move(data->image_coding);
        job.unfiltered = std::move(data->bytes);
        // The predictors went with their filters.
        job.dictionary = job.dictionary.shallowCopy();
        job.dictionary.removeKey("/DecodeParms");
    }
    // A JPEG's own colours are used only where the dictionary's colour space
    // agrees with them: samples in a space the resolution cannot describe
    // (spot inks, DeviceN) would be read as gray or RGB and come out wrong. A JPEG
    // 2000 image without /ColorSpace describes itself.
    if (!job.coding.empty() && !color_info && !job.dictionary.getKey("/ColorSpace").isNull()) {
        return fail("Colour space left as it is");
    }
    job.width = dimension(job.dictionary, "/Width");
    job.height = dimension(job.dictionary, "/Height");
    job.mapping_decode = has_mapping_decode(job.dictionary, color_info && color_info->indexed);
    job.matte = matte_of(job.dictionary);
    job.color_info = std::move(color_info);
    return job;
}

Result<RecompressedImage> recompress_samples(const ImageRecompressionJob& job, const RecompressionSettings& settings) {
    const std::uint8_t* stored = job.stored->getBuffer();
    const std::size_t stored_size = job.stored->getSize();
    // A single DCT or JPX coding is decoded straight from the stored bytes.
    const std::uint8_t* coded = job.chained ? job.unfiltered.data() : stored;
    const std::size_t coded_size = job.chained ? job.unfiltered.size() : stored_size;
    std::vector<std::uint8_t> samples;
    if (job.coding.empty()) {
        // Refused from the dictionary, before the samples cost their memory.
        if (job.color_info && job.width > 0 && job.height > 0 &&
            !decoded_samples_fit(job.width, job.height, *job.color_info)) {
            return fail("Memory limit exceeded");
        }
        if (job.chained) {
            samples = job.unfiltered;
        } else {
            auto data = flate_decompress(stored, stored_size, kInflateLimit, expected_sample_bytes(job));
            if (!data) return fail("Flate decompress failed: " + data.error());
            samples = std::move(*data);
        }
    }
    if (job.coding.empty() ? samples.empty() : coded_size == 0) return fail("Empty stream");

    if (job.width == 0 || job.height == 0) return fail("No dimensions");
    if (job.mapping_decode) return fail("Unsupported /Decode array");

    auto decoded = job.coding.empty()
                       ? decode_flate_image(std::move(samples), job.width, job.height, job.dictionary, job.color_info)
                   : job.coding == "DCTDecode" ? decode_dct_image(coded, coded_size)
                                               : decode_jpx_image(coded, coded_size);
    if (!decoded) return fail(decoded.error());
    RasterImage image = std::move(*decoded);
    // A JPEG has no room for transparency, and dropping it would show what it hides.
    if (image.channels == 2 || image.channels == 4) return fail("Image with an alpha channel left as it is");

    // Only a resolution below 72 dpi shrinks. The target follows the decoded
    // picture: a dictionary that lies about the size must not pick the size of
    // what gets allocated.
    if (settings.dpi < 72.0) {
        const double scale = settings.dpi / 72.0;
        const std::uint32_t new_width = scaled(image.width, scale), new_height = scaled(image.height, scale);
        if (new_width > 0 && new_height > 0) image = resized(image, new_width, new_height);
    }
    // A matted mask must have its image's size.
    if (!job.matte.empty() && (image.width != job.width || image.height != job.height)) {
        return fail(kMattedMaskKept);
    }

    RecompressedImage out;
    if (settings.force_gray || (settings.auto_gray && is_effectively_grayscale(image))) {
        if (!image.is_gray8()) image = to_gray8(image);
        out.turned_gray = true;
    }

    auto matte = matte_for(job, image.channels <= 2 ? 1 : 3);
    if (!matte) return fail(matte.error());
    out.matte = std::move(*matte);

    out.width = image.width;
    out.height = image.height;
    out.gray_jpeg = image.channels <= 2;
    auto jpeg = encode_jpeg(std::move(image), settings.quality);
    if (!jpeg) return fail(jpeg.error());
    if (jpeg->size() >= stored_size) return fail("Recompressed image not smaller");
    out.jpeg = std::move(*jpeg);
    return out;
}

bool write_recompressed_image(QPDFObjectHandle stream, RecompressedImage image) {
    QPDFObjectHandle dictionary = stream.getDict();
    const auto length = static_cast<long long>(image.jpeg.size());
    stream.replaceStreamData(image.jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
    dictionary.replaceKey("/Filter", QPDFObjectHandle::newName("/DCTDecode"));
    dictionary.replaceKey("/Length", QPDFObjectHandle::newInteger(length));
    dictionary.replaceKey("/Width", QPDFObjectHandle::newInteger(image.width));
    dictionary.replaceKey("/Height", QPDFObjectHandle::newInteger(image.height));
    dictionary.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    dictionary.replaceKey("/ColorSpace", QPDFObjectHandle::newName(image.gray_jpeg ? "/DeviceGray" : "/DeviceRGB"));
    for (const char* key : {"/DecodeParms", "/Predictor", "/Decode"}) {
        if (dictionary.hasKey(key)) dictionary.removeKey(key);
    }
    if (!image.matte.empty()) {
        QPDFObjectHandle matte = QPDFObjectHandle::newArray();
        for (const double entry : image.matte) matte.appendItem(QPDFObjectHandle::newReal(entry, 4));
        dictionary.getKey("/SMask").getDict().replaceKey("/Matte", matte);
    }
    return image.turned_gray;
}

}  // namespace zantrel::pdf
