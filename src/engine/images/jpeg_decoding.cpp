#include "engine/images/jpeg_decoding.h"

#include <string>

#include "common/checked_size.h"
#include "engine/images/jpeg_error_trap.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

namespace {

// A progressive JPEG may hold any number of scans, each a pass over every
// coefficient: hostile data could make decoding take minutes.
constexpr int kScanLimit = 500;

struct ScanLimit {
    jpeg_progress_mgr manager;
    JpegErrorTrap* trap;
};

void stop_past_scan_limit(j_common_ptr codec) {
    auto* limit = reinterpret_cast<ScanLimit*>(codec->progress);
    if (!codec->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(codec)->input_scan_number <= kScanLimit) return;
    std::snprintf(limit->trap->message, JMSG_LENGTH_MAX, "Progressive JPEG image has more than %d scans", kScanLimit);
    std::longjmp(limit->trap->jump, 1);
}

}  // namespace

struct JpegRowDecoder::State {
    jpeg_decompress_struct codec{};
    JpegErrorTrap trap{};
    ScanLimit scans{};
    bool created = false;
    bool cmyk = false;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgb;
    ~State() {
        if (created) jpeg_destroy_decompress(&codec);
    }
};

JpegRowDecoder::JpegRowDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowDecoder::JpegRowDecoder(JpegRowDecoder&&) noexcept = default;
JpegRowDecoder& JpegRowDecoder::operator=(JpegRowDecoder&&) noexcept = default;
JpegRowDecoder::~JpegRowDecoder() = default;

Result<JpegRowDecoder> JpegRowDecoder::open(const std::uint8_t* data, std::size_t size,
                                            std::uint64_t allocation_limit) {
    auto state = std::make_unique<State>();
    State* s = state.get();
    s->codec.err = trapping_errors(s->trap);
    s->trap.manager.emit_message = jump_on_jpeg_warning;
    const bool read = guarded_jpeg_call(s->trap, [&] {
        s->created = true;
        jpeg_create_decompress(&s->codec);
        s->scans.manager.progress_monitor = stop_past_scan_limit;
        s->scans.trap = &s->trap;
        s->codec.progress = &s->scans.manager;
        jpeg_mem_src(&s->codec, data, static_cast<unsigned long>(size));
        jpeg_read_header(&s->codec, TRUE);
    });
    if (!read) return fail(s->trap.message);
    const J_COLOR_SPACE space = s->codec.jpeg_color_space;
    const bool gray = space == JCS_GRAYSCALE;
    s->cmyk = space == JCS_CMYK || space == JCS_YCCK;
    const std::uint32_t decoded_channels = gray ? 1 : (s->cmyk ? 4 : 3);
    if (s->codec.image_width == 0 || s->codec.image_height == 0) return fail("invalid image size");
    if (!product_within({s->codec.image_width, s->codec.image_height, decoded_channels}, allocation_limit)) {
        return fail("Memory limit exceeded");
    }
    // The samples as stored, as a PDF reader takes them; an inverting /Decode
    // array is refused before decoding (see image recompression).
    s->codec.out_color_space = gray ? JCS_GRAYSCALE : (s->cmyk ? JCS_CMYK : JCS_RGB);
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_start_decompress(&s->codec); })) return fail(s->trap.message);
    s->row.resize(std::size_t{s->codec.output_width} * decoded_channels);
    if (s->cmyk) s->rgb.resize(std::size_t{s->codec.output_width} * 3);
    return JpegRowDecoder(std::move(state));
}

std::uint32_t JpegRowDecoder::width() const { return state_->codec.output_width; }
std::uint32_t JpegRowDecoder::height() const { return state_->codec.output_height; }
std::uint32_t JpegRowDecoder::channels() const { return state_->codec.out_color_space == JCS_GRAYSCALE ? 1 : 3; }

Result<const std::uint8_t*> JpegRowDecoder::next_row() {
    State* s = state_.get();
    JSAMPROW line = s->row.data();
    JDIMENSION read = 0;
    if (!guarded_jpeg_call(s->trap, [&] { read = jpeg_read_scanlines(&s->codec, &line, 1); }))
        return fail(s->trap.message);
    if (read != 1) return fail("the JPEG data ends before its last row");
    if (!s->cmyk) return static_cast<const std::uint8_t*>(s->row.data());
    const std::size_t pixels = s->codec.output_width;
    for (std::size_t i = 0; i < pixels; ++i) cmyk_to_rgb(&s->row[i * 4], &s->rgb[i * 3]);
    return static_cast<const std::uint8_t*>(s->rgb.data());
}

Result<void> JpegRowDecoder::finish() {
    State* s = state_.get();
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_finish_decompress(&s->codec); })) return fail(s->trap.message);
    return {};
}

}  // namespace zantrel::pdf
