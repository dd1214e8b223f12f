/*
 * Recognizes JPEG, PNG, GIF, BMP or TIFF data by its leading bytes and decodes it into a
 * RasterImage, each format through its own library. Every decoder checks width × height × bytes
 * per pixel against the caller's limit before the pixel buffer is made. BMP and TIFF also check
 * that the rows or strips their headers declare lie within the data. GIF and TIFF read from memory
 * through callbacks on a small source struct that tracks the read offset. Failures carry the
 * library's own message where it gives one, else a fixed text.
 */
#include "engine/images/image_formats.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "common/checked_size.h"
#include "engine/images/jpeg_decoding.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

namespace {

// The one failure text for a pixel buffer over the limit; the BMP decoder also uses it for data
// too long for stb_image's int length.
const char* kMemoryLimit = "Memory limit exceeded";

// Data shorter than the signature never matches, so memcmp never reads past the end of the data.
bool starts_with(const std::uint8_t* data, std::size_t size, const char* signature, std::size_t length) {
    return size >= length && std::memcmp(data, signature, length) == 0;
}

// The bound on the decoded pixels. For example, 20000 × 20000 × 4 = 1,600,000,000 bytes fails a
// limit of 512 MiB.
bool within_limit(std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel, std::uint64_t limit) {
    return product_within({width, height, bytes_per_pixel}, limit);
}

// ---- JPEG (libjpeg, a row at a time) ----

Result<RasterImage> decode_jpeg(const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
    // The limit goes to the row decoder, so the size check happens in open, before any row is
    // decoded.
    auto decoder = JpegRowDecoder::open(data, size, limit);
    if (!decoder) return fail(decoder.error());
    RasterImage image = blank_raster_image(decoder->width(), decoder->height(), decoder->channels());
    // The decoder hands out one row at a time. Each row is copied to its place, y × stride, in the
    // picture.
    const std::size_t stride = std::size_t{image.width} * image.channels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        auto row = decoder->next_row();
        if (!row) return fail(row.error());
        std::copy(*row, *row + stride, image.samples.begin() + static_cast<std::ptrdiff_t>(y * stride));
    }
    // Called once every row is in, so a failure at the end of the data still fails the whole
    // image.
    if (auto finished = decoder->finish(); !finished) return fail(finished.error());
    return image;
}

// ---- PNG (libpng's simplified interface) ----

Result<RasterImage> decode_png(const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
    // The simplified interface needs a zeroed png_image with its version set before the read
    // begins.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        // The message is copied out first, because png_image_free releases the control it lives
        // in.
        std::string message = png.message;
        png_image_free(&png);
        return fail(message);
    }
    const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // Only the colour and alpha flags of the file's own format are kept, and the linear and
    // colormap flags are dropped. A palette PNG with transparency, for example, is thus read as
    // 8-bit RGBA.
    png.format = (color ? PNG_FORMAT_FLAG_COLOR : 0u) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0u);
    // For example, gray with alpha gives 1 + 1 = 2 channels, and colour without alpha gives 3.
    const std::uint32_t channels = (color ? 3u : 1u) + (alpha ? 1u : 0u);
    if (!within_limit(png.width, png.height, channels, limit)) {
        png_image_free(&png);
        return fail(kMemoryLimit);
    }
    RasterImage image = blank_raster_image(png.width, png.height, channels);
    // A row stride of 0 asks libpng for rows of width × channels bytes with no gap. A null
    // background keeps the alpha channel as it is.
    if (!png_image_finish_read(&png, nullptr, image.samples.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(message);
    }
    return image;
}

// ---- GIF (giflib): the first frame ----

struct GifSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

// Copies at most what remains. A negative count counts as 0, so offset never passes size and size
// - offset never wraps.
int gif_read(GifFileType* gif, GifByteType* buffer, int count) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), source->size - source->offset);
    std::memcpy(buffer, source->data + source->offset, n);
    source->offset += n;
    return static_cast<int>(n);
}

// giflib leaves the code unset (and names nothing) for some refusals, such as a
// missing LZW code size.
std::string gif_error(int code) {
    // For example, an unnamed code 0 gives "damaged GIF data (error 0)".
    const char* text = GifErrorString(code);
    return text != nullptr ? text : "damaged GIF data (error " + std::to_string(code) + ")";
}

// Lets the unique_ptr close the GIF on every return path. The error DGifCloseFile reports is
// dropped.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

Result<RasterImage> decode_gif(const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
    GifSource source{data, size, 0};
    int error = 0;
    // Failures to open are reported through `error`; once the file is open they are read from
    // gif->Error.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, gif_read, &error));
    if (!gif) return fail(gif_error(error));
    // Walks the records until the first image descriptor. Extensions are skipped by draining their
    // sub-blocks, and a terminator reached before any image fails.
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return fail(gif_error(gif->Error));
        if (record == TERMINATE_RECORD_TYPE) return fail("no image in the GIF data");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return fail(gif_error(gif->Error));
            // DGifGetExtensionNext sets block to null after the last sub-block, which ends the
            // loop.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return fail(gif_error(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return fail(gif_error(gif->Error));
        const GifImageDesc& frame = gif->Image;
        if (frame.Width <= 0 || frame.Height <= 0) return fail("invalid image size");
        const auto width = static_cast<std::uint32_t>(frame.Width), height = static_cast<std::uint32_t>(frame.Height);
        // Four bytes a pixel: one byte for the index buffer and three for the RGB picture made
        // from it.
        if (!within_limit(width, height, 4, limit)) return fail(kMemoryLimit);
        // The frame's local colour table is used first, else the file's global one.
        const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (map == nullptr || map->Colors == nullptr || map->ColorCount <= 0) return fail("GIF has no colour table");
        std::vector<GifByteType> indexes(static_cast<std::size_t>(width) * height);
        std::vector<std::uint32_t> order;
        order.reserve(height);
        // An interlaced GIF stores its rows in four passes, and `order` gives each stored row its
        // place. For example, height 5 gives the order 0, 4, 2, 1, 3.
        if (frame.Interlace) {
            static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (std::uint32_t y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
            }
        } else {
            for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
        }
        for (const std::uint32_t y : order) {
            if (DGifGetLine(gif.get(), &indexes[static_cast<std::size_t>(y) * width], frame.Width) == GIF_ERROR) {
                return fail(gif_error(gif->Error));
            }
        }
        // The output is always 3-channel RGB; no alpha is made from the GIF's transparency.
        RasterImage image = blank_raster_image(width, height, 3);
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            // An index past the end of the table takes its last entry. With 8 colours, index 200
            // reads colour 7.
            const int index = std::min<int>(indexes[i], map->ColorCount - 1);
            const GifColorType& color = map->Colors[index];
            image.samples[i * 3] = color.Red;
            image.samples[i * 3 + 1] = color.Green;
            image.samples[i * 3 + 2] = color.Blue;
        }
        return image;
    }
}

// ---- BMP (stb_image) ----

// stb_image reads every row a BMP header declares and makes the rows the data
// lacks black, so a few hundred bytes that claim millions of rows cost seconds
// and hundreds of megabytes. The BMP kinds it reads are all stored without
// compression: the rows must fit in what follows the headers.
bool bmp_holds_its_rows(const std::uint8_t* data, std::size_t size, std::uint64_t width, std::uint64_t height) {
    // The 14-byte file header, the info header's size at byte 14 and the bit count at 24 or 28
    // must all be readable.
    if (size < 30) return false;
    const auto u16 = [&](std::size_t at) { return std::uint32_t{data[at]} | std::uint32_t{data[at + 1]} << 8; };
    // The headers' total length is 14 plus the info header's little-endian 32-bit size. A 40-byte
    // info header, for example, gives 54.
    const std::uint64_t headers = 14 + (u16(14) | std::uint64_t{u16(16)} << 16);
    // A 12-byte core header holds 16-bit width and height, so its bit count sits at 24; the larger
    // headers put it at 28.
    const std::uint32_t bits = headers == 14 + 12 ? u16(24) : u16(28);
    const auto row_bits = checked_product({width, bits});
    // Checking headers against size first keeps `size - headers` from wrapping below.
    if (!row_bits || headers > size) return false;
    // Rows are padded to 4 bytes. At width 100 and 24 bits a row is (2400 + 31) / 32 × 4 = 300
    // bytes, so 1000 rows need 300,000 bytes after the headers.
    const auto rows = checked_product({(*row_bits + 31) / 32 * 4, height});
    return rows && *rows <= size - headers;
}

Result<RasterImage> decode_bmp(const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
    if (size > static_cast<std::size_t>(INT_MAX)) return fail(kMemoryLimit);
    int width = 0, height = 0, components = 0;
    const int length = static_cast<int>(size);
    // Reads only the header, so the size checks below run before any pixel is decoded.
    if (!stbi_info_from_memory(data, length, &width, &height, &components)) return fail(stbi_failure_reason());
    if (width <= 0 || height <= 0) return fail("invalid image size");
    if (!within_limit(width, height, 4, limit)) return fail(kMemoryLimit);
    if (!bmp_holds_its_rows(data, size, width, height))
        return fail("the BMP data holds fewer rows than its header declares");
    // Asking for 0 channels keeps the file's own channel count in `components`.
    stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &components, 0);
    if (pixels == nullptr) return fail(stbi_failure_reason());
    RasterImage image = blank_raster_image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                           static_cast<std::uint32_t>(components));
    // Copies width × height × components bytes, then releases stb_image's buffer.
    std::copy(pixels, pixels + image.samples.size(), image.samples.begin());
    stbi_image_free(pixels);
    return image;
}

// ---- TIFF (libtiff) ----

struct TiffSource {
    const std::uint8_t* data;
    std::size_t size;
    std::uint64_t offset;
    std::string error;
};

tmsize_t tiff_read(thandle_t handle, void* buffer, tmsize_t count) {
    auto* source = static_cast<TiffSource*>(handle);
    // Reads at or past the end give 0 bytes, since a seek may leave offset beyond size.
    if (count <= 0 || source->offset >= source->size) return 0;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), source->size - source->offset);
    std::memcpy(buffer, source->data + source->offset, n);
    source->offset += n;
    return static_cast<tmsize_t>(n);
}

// The data is opened read-only, so a write stores nothing and reports 0 bytes.
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t tiff_seek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = source->offset;
    else if (whence == SEEK_END)
        base = source->size;
    // The position is not bounded by the data; a position past the end only makes later reads
    // return nothing.
    source->offset = base + offset;
    return source->offset;
}

int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

int tiff_error(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* source = static_cast<TiffSource*>(user);
    // Only libtiff's first error message is kept, cut to 511 characters; it is usually the most
    // specific one.
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->error = text;
    }
    return 1;
}

// Warnings are dropped.
int tiff_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff makes the strips (or tiles) a header declares but the data lacks
// black, so a few hundred bytes could claim half a gigabyte of rows: each one
// must lie within the data.
bool tiff_holds_its_strips(TIFF* tiff, std::size_t size) {
    const std::uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    if (count == 0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each strip or tile must have bytes and end within the data. Comparing against size -
        // offset only after offset ≤ size cannot overflow: for size 1000, offset 900 and 200
        // bytes, 200 > 100 fails.
        const std::uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
        if (bytes == 0 || offset > size || bytes > size - offset) return false;
    }
    return true;
}

Result<RasterImage> decode_tiff(const std::uint8_t* data, std::size_t size, std::uint64_t limit) {
    TiffSource source{data, size, 0, {}};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_warning, &source);
    // Also caps each allocation libtiff itself makes at the pixel limit.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(limit));
    // Mode "m" turns off memory mapping, so every read goes through tiff_read.
    TIFF* tiff = TIFFClientOpenExt("image", "rm", &source, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                   nullptr, nullptr, options);
    TIFFOpenOptionsFree(options);
    // Prefers the first message libtiff reported over the fixed text.
    auto failure = [&](const char* fallback) {
        return fail(source.error.empty() ? std::string(fallback) : source.error);
    };
    if (tiff == nullptr) return failure("cannot read the TIFF data");
    // Closes the TIFF on every return from here on.
    std::unique_ptr<TIFF, void (*)(TIFF*)> owner(tiff, TIFFClose);
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples_per_pixel = 1, extra_count = 0;
    std::uint16_t* extra = nullptr;
    // A missing width or height tag leaves the value at 0, which the size check below refuses.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_per_pixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (width == 0 || height == 0) return failure("invalid image size");
    // The decoder works on 32-bit RGBA pixels.
    if (!within_limit(width, height, 4, limit)) return fail(kMemoryLimit);
    if (!tiff_holds_its_strips(tiff, size)) return fail("the TIFF data lacks strips its header declares");
    std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * height);
    // ORIENTATION_TOPLEFT puts row 0 at the top, as RasterImage stores it.
    if (!TIFFReadRGBAImageOriented(tiff, width, height, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        return failure("cannot decode the TIFF image");
    }
    const bool alpha = extra_count > 0;
    // Any extra sample is taken as alpha. For example, 4 samples with 1 extra give RGB plus alpha
    // (4 channels), and 2 samples with 1 extra give gray plus alpha (2 channels).
    const bool gray = samples_per_pixel - extra_count <= 1;
    const std::uint32_t channels = (gray ? 1u : 3u) + (alpha ? 1u : 0u);
    RasterImage image = blank_raster_image(width, height, channels);
    std::uint8_t* out = image.samples.data();
    for (const std::uint32_t pixel : rgba) {
        *out++ = static_cast<std::uint8_t>(TIFFGetR(pixel));
        if (!gray) {
            *out++ = static_cast<std::uint8_t>(TIFFGetG(pixel));
            *out++ = static_cast<std::uint8_t>(TIFFGetB(pixel));
        }
        if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(pixel));
    }
    return image;
}

}  // namespace

Result<RasterImage> decode_recognized_image(const std::uint8_t* data, std::size_t size,
                                            std::uint64_t allocation_limit) {
    // Tried in a fixed order, each on its own signature; a JPEG starts with the start-of-image
    // marker followed by the next marker's 0xFF.
    if (starts_with(data, size, "\xFF\xD8\xFF", 3)) return decode_jpeg(data, size, allocation_limit);
    if (starts_with(data, size, "\x89PNG\r\n\x1A\n", 8)) return decode_png(data, size, allocation_limit);
    if (starts_with(data, size, "GIF87a", 6) || starts_with(data, size, "GIF89a", 6))
        return decode_gif(data, size, allocation_limit);
    if (starts_with(data, size, "BM", 2)) return decode_bmp(data, size, allocation_limit);
    // TIFF in little-endian ("II") or big-endian ("MM") byte order, each followed by the number 42
    // in that order.
    if (starts_with(data, size, "II*\0", 4) || starts_with(data, size, "MM\0*", 4))
        return decode_tiff(data, size, allocation_limit);
    // Data matching no signature fails without any decoding.
    return fail("The image format could not be determined");
}

}  // namespace zantrel::pdf
