#include "engine/images/jpeg_encoding.h"

#include <algorithm>
#include <optional>

#include <turbojpeg.h>

namespace zantrel::pdf {

namespace {

Result<std::string> compress_pixels(const std::uint8_t* pixels, int width, int pitch, int height, int format,
                                    int sampling, int quality) {
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) return fail(std::string("JPEG encode failed: ") + tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, pixels, width, pitch, height, format, &jpeg, &size, sampling,
                                   std::clamp(quality, 1, 100), 0);
    if (status != 0) {
        std::string message = std::string("JPEG encode failed: ") + tjGetErrorStr2(handle);
        tjFree(jpeg);
        tjDestroy(handle);
        return fail(message);
    }
    std::string bytes(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

}  // namespace

Result<std::string> encode_jpeg_bgrx(const std::uint8_t* pixels, int width, int height, int stride, int quality) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride / 4 < width)
        return fail("JPEG encode failed: invalid image size");
    return compress_pixels(pixels, width, stride, height, TJPF_BGRX, TJSAMP_420, quality);
}

Result<std::string> encode_jpeg(const RasterImage& image, int quality) {
    std::optional<RasterImage> converted;
    const RasterImage* source = &image;
    if (!image.is_gray8() && !image.is_rgb8()) {
        converted = (image.channels <= 2) ? to_gray8(image) : to_rgb8(image);
        source = &*converted;
    }
    const bool gray = source->is_gray8();
    if (source->width == 0 || source->height == 0 || source->width > INT32_MAX || source->height > INT32_MAX) {
        return fail("JPEG encode failed: invalid image size");
    }
    return compress_pixels(source->samples.data(), static_cast<int>(source->width), 0, static_cast<int>(source->height),
                           gray ? TJPF_GRAY : TJPF_RGB, gray ? TJSAMP_GRAY : TJSAMP_420, quality);
}

}  // namespace zantrel::pdf
