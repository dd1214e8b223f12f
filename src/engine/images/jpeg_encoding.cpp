#include "engine/images/jpeg_encoding.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/images/huffman_recoding.h"
#include "engine/images/jpeg_error_trap.h"

namespace zantrel::pdf {

namespace {

constexpr int kBlockRows = DCTSIZE;

// The encoder's settings are those TurboJPEG's compress call uses (its quality,
// DCT method and sampling), so the decoded pixels are exactly as before; only the
// Huffman tables are now computed for each image instead of the standard ones.
struct EncodeJob {
    const std::uint8_t* pixels;
    int width;
    int height;
    int stride;
    J_COLOR_SPACE input_space;
    int input_components;
    bool gray;
    int quality;
};

void configure(jpeg_compress_struct& codec, const EncodeJob& job) {
    codec.image_width = static_cast<JDIMENSION>(job.width);
    codec.image_height = static_cast<JDIMENSION>(job.height);
    codec.in_color_space = job.input_space;
    codec.input_components = job.input_components;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, job.quality, TRUE);
    codec.dct_method = job.quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    jpeg_set_colorspace(&codec, job.gray ? JCS_GRAYSCALE : JCS_YCbCr);
    codec.comp_info[0].h_samp_factor = job.gray ? 1 : 2;
    codec.comp_info[0].v_samp_factor = job.gray ? 1 : 2;
    for (int component = 1; component < codec.num_components; ++component) {
        codec.comp_info[component].h_samp_factor = 1;
        codec.comp_info[component].v_samp_factor = 1;
    }
    // Written with the standard tables; the tables computed for the image replace
    // them afterwards (see huffman_recoding.h), so no pass holds every coefficient.
    codec.optimize_coding = FALSE;
}

// Only plain C objects live in this frame, so leaving it by longjmp skips no destructor.
bool run_encoder(const EncodeJob& job, unsigned char** jpeg, unsigned long* size, char* message) {
    jpeg_compress_struct codec{};
    JpegErrorTrap trap{};
    codec.err = trapping_errors(trap);
    const bool encoded = guarded_jpeg_call(trap, [&] {
        jpeg_create_compress(&codec);
        jpeg_mem_dest(&codec, jpeg, size);
        configure(codec, job);
        jpeg_start_compress(&codec, TRUE);
        while (codec.next_scanline < codec.image_height) {
            auto* row = const_cast<JSAMPLE*>(job.pixels + static_cast<std::size_t>(codec.next_scanline) *
                                                              static_cast<std::size_t>(job.stride));
            jpeg_write_scanlines(&codec, &row, 1);
        }
        jpeg_finish_compress(&codec);
    });
    jpeg_destroy_compress(&codec);
    if (!encoded) std::snprintf(message, JMSG_LENGTH_MAX, "%s", trap.message);
    return encoded;
}

Result<std::string> taken_bytes(bool encoded, unsigned char* jpeg, unsigned long size, const char* message) {
    std::string bytes = encoded ? std::string(reinterpret_cast<const char*>(jpeg), size) : std::string();
    std::free(jpeg);
    if (!encoded) return fail(std::string("JPEG encode failed: ") + message);
    return bytes;
}

Result<std::string> standard_tables_file(EncodeJob job) {
    job.quality = std::clamp(job.quality, 1, 100);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool encoded = run_encoder(job, &jpeg, &size, message);
    return taken_bytes(encoded, jpeg, size, message);
}

// libjpeg takes int sizes, and RGB rows of three bytes a pixel.
bool encodable_size(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= INT32_MAX / 3 && height <= INT32_MAX;
}

Result<std::string> compress_pixels(const EncodeJob& job) {
    auto standard = standard_tables_file(job);
    if (!standard) return standard;
    return with_computed_huffman_tables(*standard);
}

// Gray rows are handed to the encoder eight at a time as its own sample rows:
// its input conversion copies gray samples one byte at a time. The edges are
// filled as the encoder fills them itself (the last column repeated to whole
// blocks, the last row to a whole block row), so the file is the same.
struct GrayBlockRows {
    std::size_t width = 0, padded = 0;
    std::vector<std::uint8_t> samples;  // kBlockRows rows of `padded` samples
    std::array<JSAMPROW, kBlockRows> rows{};
    int held = 0;

    explicit GrayBlockRows(std::uint32_t image_width)
        : width(image_width),
          padded((std::size_t{image_width} + kBlockRows - 1) / kBlockRows * kBlockRows),
          samples(padded * kBlockRows) {
        for (int i = 0; i < kBlockRows; ++i) rows[i] = samples.data() + padded * i;
    }
    // Whether a block row is full.
    bool add(const std::uint8_t* row) {
        std::uint8_t* to = rows[held++];
        std::memcpy(to, row, width);
        std::memset(to + width, to[width - 1], padded - width);
        return held == kBlockRows;
    }
    void pad_bottom() {
        for (int i = held; i < kBlockRows; ++i) std::memcpy(rows[i], rows[held - 1], padded);
        held = kBlockRows;
    }
};

}  // namespace

struct JpegRowEncoder::State {
    jpeg_compress_struct codec{};
    JpegErrorTrap trap{};
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    bool created = false;
    std::optional<GrayBlockRows> gray;
    ~State() {
        if (created) jpeg_destroy_compress(&codec);
        std::free(jpeg);
    }
    // Hands over a full block row of gray samples.
    bool write_gray_block_row() {
        JSAMPARRAY planes[1] = {gray->rows.data()};
        gray->held = 0;
        return guarded_jpeg_call(trap, [&] { jpeg_write_raw_data(&codec, planes, kBlockRows); });
    }
};

namespace {

Error encoder_error(const char* message) { return fail(std::string("JPEG encode failed: ") + message); }

}  // namespace

JpegRowEncoder::JpegRowEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowEncoder::JpegRowEncoder(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder& JpegRowEncoder::operator=(JpegRowEncoder&&) noexcept = default;
JpegRowEncoder::~JpegRowEncoder() = default;

Result<JpegRowEncoder> JpegRowEncoder::start(std::uint32_t width, std::uint32_t height, bool gray, int quality) {
    if (!encodable_size(width, height)) return fail("JPEG encode failed: invalid image size");
    auto state = std::make_unique<State>();
    State* s = state.get();
    s->codec.err = trapping_errors(s->trap);
    const EncodeJob job{nullptr, static_cast<int>(width),        static_cast<int>(height),
                        0,       gray ? JCS_GRAYSCALE : JCS_RGB, gray ? 1 : 3,
                        gray,    std::clamp(quality, 1, 100)};
    const bool started = guarded_jpeg_call(s->trap, [&] {
        s->created = true;
        jpeg_create_compress(&s->codec);
        jpeg_mem_dest(&s->codec, &s->jpeg, &s->size);
        configure(s->codec, job);
        s->codec.raw_data_in = gray ? TRUE : FALSE;
        jpeg_start_compress(&s->codec, TRUE);
    });
    if (!started) return encoder_error(s->trap.message);
    if (gray) s->gray.emplace(width);
    return JpegRowEncoder(std::move(state));
}

Result<void> JpegRowEncoder::write_row(const std::uint8_t* row) {
    State* s = state_.get();
    if (s->gray) {
        if (s->gray->add(row) && !s->write_gray_block_row()) return encoder_error(s->trap.message);
        return {};
    }
    auto* line = const_cast<JSAMPLE*>(row);
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_write_scanlines(&s->codec, &line, 1); }))
        return encoder_error(s->trap.message);
    return {};
}

Result<std::string> JpegRowEncoder::finish() {
    State* s = state_.get();
    if (s->gray && s->gray->held > 0) {
        s->gray->pad_bottom();
        if (!s->write_gray_block_row()) return encoder_error(s->trap.message);
    }
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_finish_compress(&s->codec); })) return encoder_error(s->trap.message);
    return with_computed_huffman_tables(
        std::string_view(reinterpret_cast<const char*>(s->jpeg), static_cast<std::size_t>(s->size)));
}

Result<std::string> encode_jpeg_bgrx(const std::uint8_t* pixels, int width, int height, int stride, int quality) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride / 4 < width)
        return fail("JPEG encode failed: invalid image size");
    return compress_pixels({pixels, width, height, stride, JCS_EXT_BGRX, 4, false, quality});
}

namespace {

Result<std::string> encoded_gray(RasterImage image, int quality) {
    auto encoder = JpegRowEncoder::start(image.width, image.height, true, quality);
    if (!encoder) return fail(encoder.error());
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (auto written = encoder->write_row(image.samples.data() + std::size_t{y} * image.width); !written)
            return fail(written.error());
    }
    image = RasterImage{};
    return encoder->finish();
}

}  // namespace

Result<std::string> encode_jpeg(RasterImage image, int quality) {
    if (!image.is_gray8() && !image.is_rgb8()) image = (image.channels <= 2) ? to_gray8(image) : to_rgb8(image);
    const bool gray = image.is_gray8();
    if (!encodable_size(image.width, image.height)) return fail("JPEG encode failed: invalid image size");
    if (gray) return encoded_gray(std::move(image), quality);
    const int width = static_cast<int>(image.width);
    EncodeJob job{image.samples.data(),
                  width,
                  static_cast<int>(image.height),
                  gray ? width : width * 3,
                  gray ? JCS_GRAYSCALE : JCS_RGB,
                  gray ? 1 : 3,
                  gray,
                  quality};
    auto standard = standard_tables_file(job);
    image = RasterImage{};
    if (!standard) return standard;
    return with_computed_huffman_tables(*standard);
}

}  // namespace zantrel::pdf
