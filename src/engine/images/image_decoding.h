// Image streams' data turned into raster images: Flate-coded raw samples,
// JPEG 2000 data, and DCT data (whose real format is recognized from its bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "engine/images/color_space.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

// No decoder allocates more than this for one image's pixels; the size is
// checked from the header before any pixel is decoded.
inline constexpr std::uint64_t kDecodeAllocationLimit = std::uint64_t{512} * 1024 * 1024;

// Whether raw samples of this size and colour decode within the limit: a
// palette lookup or a CMYK conversion makes a bigger image than its samples.
bool decoded_samples_fit(std::uint32_t width, std::uint32_t height, const ImageColorInfo& info);

// /BitsPerComponent held directly as an integer, else 8.
std::uint32_t bits_per_component(QPDFObjectHandle image_dictionary);

// A Flate image's samples with their predictor undone, handed out a row at a
// time as 8-bit gray or RGB: a palette is looked up and CMYK converted row by row.
class FlateRows {
public:
    // `samples` are already inflated; width and height are above 0.
    static Result<FlateRows> from_samples(std::vector<std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                          QPDFObjectHandle image_dictionary,
                                          const std::optional<ImageColorInfo>& color_info);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t channels() const { return channels_; }  // 1 or 3
    // Row y, in any order; valid until the next call.
    const std::uint8_t* row(std::uint32_t y);
    // The whole picture.
    RasterImage take_image() &&;

private:
    FlateRows() = default;
    std::vector<std::uint8_t> samples_;
    std::uint32_t width_ = 0, height_ = 0;
    std::uint32_t source_channels_ = 0, channels_ = 0;
    std::optional<IndexedPalette> palette_;
    std::vector<std::uint8_t> converted_;
};

// `samples` are already inflated; width and height are above 0.
Result<RasterImage> decode_flate_image(std::vector<std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                       QPDFObjectHandle image_dictionary,
                                       const std::optional<ImageColorInfo>& color_info);
// `threads`: OpenJPEG's own, which share the decoding of one picture.
Result<RasterImage> decode_jpx_image(const std::uint8_t* data, std::size_t size, unsigned threads = 1);

// A JPEG 2000 picture as OpenJPEG decoded it, 4 bytes a sample.
class JpxPicture {
public:
    static Result<JpxPicture> decode(const std::uint8_t* data, std::size_t size, unsigned threads = 1);
    JpxPicture(JpxPicture&&) noexcept;
    JpxPicture& operator=(JpxPicture&&) noexcept;
    ~JpxPicture();

    // The whole picture, as decode_jpx_image gives it.
    Result<RasterImage> raster() const;

private:
    struct State;
    explicit JpxPicture(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
Result<RasterImage> decode_dct_image(const std::uint8_t* data, std::size_t size);

}  // namespace zantrel::pdf
