/*
 * Decodes JPEG data from memory a row at a time through libjpeg, with its errors and warnings
 * caught by the error trap and returned as failed Results. open reads the header, checks the size
 * against the allocation limit, picks the output colour space and starts decompression; next_row
 * then yields rows in order, and finish reads the rest of the data. In the luma-rows mode the
 * codec gives raw planes, read in groups into two alternating PlaneGroup buffers. next_row hands
 * out Y rows from them, and rgb_at recomputes libjpeg's upsampling and colour conversion from the
 * chroma of the current and previous groups. A progress monitor fails decoding past a fixed number
 * of scans.
 */
#include "engine/images/jpeg_decoding.h"

#include <algorithm>
#include <string>

#include "common/checked_size.h"
#include "engine/images/jpeg_error_trap.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

namespace {

// A progressive JPEG may hold any number of scans, each a pass over every
// coefficient: hostile data could make decoding take minutes.
constexpr int kScanLimit = 500;

// The manager comes first, so the codec's progress pointer, which points at it, can be cast back
// to the whole struct in stop_past_scan_limit.
struct ScanLimit {
    jpeg_progress_mgr manager;
    JpegErrorTrap* trap;
};

void stop_past_scan_limit(j_common_ptr codec) {
    auto* limit = reinterpret_cast<ScanLimit*>(codec->progress);
    // input_scan_number exists only on a decompressor, so the cast below is made only after this
    // check.
    if (!codec->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(codec)->input_scan_number <= kScanLimit) return;
    std::snprintf(limit->trap->message, JMSG_LENGTH_MAX, "Progressive JPEG image has more than %d scans", kScanLimit);
    // Leaves through the trap's jump buffer, so the enclosing guarded call fails with this
    // message.
    std::longjmp(limit->trap->jump, 1);
}

// libjpeg's YCbCr to RGB conversion: 16-bit fixed point, rounded, clamped.
constexpr int kScaleBits = 16;
constexpr std::int32_t kOneHalf = std::int32_t{1} << (kScaleBits - 1);
// The factors 1.40200, 1.77200, 0.34414 and 0.71414 times 2^16, rounded as libjpeg rounds them.
constexpr std::int32_t kCrToRed = 91881, kCbToBlue = 116130, kCbToGreen = 22554, kCrToGreen = 46802;

std::uint8_t clamped(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// Example: cb = cr = 128 gives zero chroma offsets, so each term is 32768 >> 16 = 0 and the pixel
// is gray (y, y, y).
std::array<std::uint8_t, 3> rgb_of_ycc(int y, int cb, int cr) {
    const int x_cb = cb - 128, x_cr = cr - 128;
    const int red = (kCrToRed * x_cr + kOneHalf) >> kScaleBits;
    const int blue = (kCbToBlue * x_cb + kOneHalf) >> kScaleBits;
    const int green = (-kCbToGreen * x_cb + kOneHalf + -kCrToGreen * x_cr) >> kScaleBits;
    return {clamped(y + red), clamped(y + green), clamped(y + blue)};
}

// The rows of one pass of the raw reading: max_v x 8 luma rows and 8 chroma rows.
struct PlaneGroup {
    std::array<std::vector<std::uint8_t>, 3> samples;
    std::array<std::vector<JSAMPROW>, 3> rows;
    std::uint32_t first_row = 0;  // in luma rows
    // Set only once a read into the group has succeeded; group_of ignores groups not held.
    bool held = false;
};

}  // namespace

struct JpegRowDecoder::State {
    jpeg_decompress_struct codec{};
    JpegErrorTrap trap{};
    ScanLimit scans{};
    bool created = false;
    bool cmyk = false;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> rgb;
    // Luma rows: the group read last and the one before, for the chroma rows next
    // to those of a pixel.
    bool luma_rows = false;
    // The luma component's sampling factors; with luma rows, only 1x1, 2x1 or 2x2 pass
    // can_give_luma_rows.
    int h_max = 1, v_max = 1;
    std::array<PlaneGroup, 2> groups;
    // Index of the group read last; read_group flips it, so the other group holds the rows before.
    int current = 0;
    std::uint32_t next_row = 0;

    Result<void> read_group();
    const PlaneGroup* group_of(std::uint32_t luma_row) const {
        // Luma rows one group covers: 8, or 16 when chroma is halved down.
        const std::uint32_t rows = static_cast<std::uint32_t>(v_max) * DCTSIZE;
        for (const PlaneGroup& g : groups) {
            if (g.held && luma_row >= g.first_row && luma_row - g.first_row < rows) return &g;
        }
        return nullptr;
    }
    // Chroma sample `column` of chroma row `row` of component c, when held.
    std::optional<int> chroma(int c, std::uint32_t row, std::uint32_t column) const {
        const PlaneGroup* g = group_of(row * static_cast<std::uint32_t>(v_max));
        if (g == nullptr) return std::nullopt;
        // Index in chroma rows within the group: with v_max 2, a group starting at luma row 16
        // holds chroma rows 8 to 15, so chroma row 10 is its row 2.
        return g->rows[c][row - g->first_row / static_cast<std::uint32_t>(v_max)][column];
    }
    std::optional<int> upsampled(int c, std::uint32_t x, std::uint32_t y) const;
    ~State() {
        // Destroys only once open has reached jpeg_create_decompress, since created is set just
        // before that call.
        if (created) jpeg_destroy_decompress(&codec);
    }
};

JpegRowDecoder::JpegRowDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowDecoder::JpegRowDecoder(JpegRowDecoder&&) noexcept = default;
JpegRowDecoder& JpegRowDecoder::operator=(JpegRowDecoder&&) noexcept = default;
JpegRowDecoder::~JpegRowDecoder() = default;

namespace {

// The samplings whose upsampling rgb_at repeats: the chroma components alike, at
// full size or halved across (and down), and wide enough for libjpeg's smoothing.
bool can_give_luma_rows(const jpeg_decompress_struct& codec) {
    if (codec.jpeg_color_space != JCS_YCbCr || codec.num_components != 3) return false;
    const jpeg_component_info* c = codec.comp_info;
    const int h = c[0].h_samp_factor, v = c[0].v_samp_factor;
    for (int i = 1; i < 3; ++i) {
        if (c[i].h_samp_factor != 1 || c[i].v_samp_factor != 1) return false;
    }
    if (h == 1 && v == 1) return true;
    // Besides 1x1, only 2x1 and 2x2 luma sampling get past here.
    if (h != 2 || v > 2) return false;
    const JDIMENSION chroma_width = (codec.image_width + 1) / 2;
    // Example: width 5 gives chroma width 3 and passes; width 4 gives 2 and is refused.
    return chroma_width > 2;
}

}  // namespace

Result<void> JpegRowDecoder::State::read_group() {
    // Flipping first leaves the group read before untouched, as rgb_at may still need its chroma.
    current ^= 1;
    PlaneGroup& g = groups[current];
    // Cleared first, so a failed read leaves the group not held rather than holding stale rows.
    g.held = false;
    // Raw reading starts at the codec's current scanline, which is therefore the group's first
    // luma row.
    g.first_row = codec.output_scanline;
    JSAMPARRAY planes[3] = {g.rows[0].data(), g.rows[1].data(), g.rows[2].data()};
    JDIMENSION read = 0;
    // Raw data is read in whole groups of v_max x 8 luma rows, the size open made the buffers for.
    if (!guarded_jpeg_call(
            trap, [&] { read = jpeg_read_raw_data(&codec, planes, static_cast<JDIMENSION>(v_max * DCTSIZE)); }))
        return fail(trap.message);
    // Zero rows read means the source ran out of data.
    if (read == 0) return fail("the JPEG data ends before its last row");
    g.held = true;
    return {};
}

// libjpeg's smoothing upsampling, for one output sample: 3/4 of the nearer chroma
// sample and 1/4 of the next, across and, halved both ways, down; rows and columns
// past the edges repeat the last.
std::optional<int> JpegRowDecoder::State::upsampled(int c, std::uint32_t x, std::uint32_t y) const {
    // h_max 1 means chroma at full size both ways here, so the stored sample is used unchanged.
    if (h_max == 1) return chroma(c, y, x);
    const jpeg_component_info& info = codec.comp_info[c];
    const std::uint32_t width = info.downsampled_width, column = x / 2;
    const bool left = x % 2 == 0;
    // The neighbouring column on the side of the chroma sample that x falls on; at either edge it
    // is the column itself.
    const std::uint32_t beside =
        left ? (column == 0 ? column : column - 1) : (column + 1 == width ? column : column + 1);
    const bool edge = beside == column;
    if (v_max == 1) {
        const auto near = chroma(c, y, column), far = chroma(c, y, beside);
        if (!near || !far) return std::nullopt;
        if (edge) return *near;
        // Example: near 100 and far 104 for a left output give (300 + 104 + 1) >> 2 = 101.
        return (*near * 3 + *far + (left ? 1 : 2)) >> 2;
    }
    const std::uint32_t row = y / 2, last = info.downsampled_height - 1;
    // The neighbouring chroma row on y's side, held to the first and last rows.
    const std::uint32_t other = y % 2 == 0 ? (row == 0 ? 0 : row - 1) : std::min(row + 1, last);
    auto column_sum = [&](std::uint32_t at) -> std::optional<int> {
        const auto near = chroma(c, row, at), far = chroma(c, other, at);
        if (!near || !far) return std::nullopt;
        return *near * 3 + *far;
    };
    const auto near = column_sum(column), far = column_sum(beside);
    if (!near || !far) return std::nullopt;
    // The weights 9, 3, 3 and 1 sum to 16, hence the shift by 4; the rounding alternates between
    // left and right outputs.
    const int rounding = left ? 8 : 7;
    // At an edge, beside equals column, so four times the near column sum stands for three near
    // plus one far.
    if (edge) return (*near * 4 + rounding) >> 4;
    return (*near * 3 + *far + rounding) >> 4;
}

Result<JpegRowDecoder> JpegRowDecoder::open(const std::uint8_t* data, std::size_t size, std::uint64_t allocation_limit,
                                            bool luma_rows) {
    auto state = std::make_unique<State>();
    State* s = state.get();
    // The error manager is set before jpeg_create_decompress, which already reports through it.
    s->codec.err = trapping_errors(s->trap);
    // Warnings jump like errors, so any damage in the data fails the decode.
    s->trap.manager.emit_message = jump_on_jpeg_warning;
    const bool read = guarded_jpeg_call(s->trap, [&] {
        // Set before creation, so the State destructor destroys the codec even when the jump comes
        // from within jpeg_create_decompress.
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
    // Width x height x decoded channels is checked against the limit; CMYK counts its four decoded
    // channels, not the three returned.
    if (!product_within({s->codec.image_width, s->codec.image_height, decoded_channels}, allocation_limit)) {
        return fail("Memory limit exceeded");
    }
    // The samples as stored, as a PDF reader takes them; an inverting /Decode
    // array is refused before decoding (see image recompression).
    s->codec.out_color_space = gray ? JCS_GRAYSCALE : (s->cmyk ? JCS_CMYK : JCS_RGB);
    s->luma_rows = luma_rows && can_give_luma_rows(s->codec);
    if (s->luma_rows) {
        // Raw output gives the planes as stored, without upsampling or colour conversion.
        s->codec.out_color_space = JCS_YCbCr;
        s->codec.raw_data_out = TRUE;
        s->h_max = s->codec.comp_info[0].h_samp_factor;
        s->v_max = s->codec.comp_info[0].v_samp_factor;
    }
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_start_decompress(&s->codec); })) return fail(s->trap.message);
    if (s->luma_rows) {
        for (PlaneGroup& g : s->groups) {
            for (int c = 0; c < 3; ++c) {
                const jpeg_component_info& info = s->codec.comp_info[c];
                // Rows are whole blocks wide, as raw reading writes whole blocks; these sizes are
                // known only after jpeg_start_decompress.
                const std::size_t stride = std::size_t{info.width_in_blocks} * DCTSIZE;
                const std::size_t rows = std::size_t(info.v_samp_factor) * DCTSIZE;
                g.samples[c].resize(stride * rows);
                // Both groups are allocated here, so read_group never allocates.
                for (std::size_t r = 0; r < rows; ++r) g.rows[c].push_back(g.samples[c].data() + r * stride);
            }
        }
        return JpegRowDecoder(std::move(state));
    }
    s->row.resize(std::size_t{s->codec.output_width} * decoded_channels);
    // CMYK rows are decoded at four samples a pixel and converted into this three-sample buffer.
    if (s->cmyk) s->rgb.resize(std::size_t{s->codec.output_width} * 3);
    return JpegRowDecoder(std::move(state));
}

std::uint32_t JpegRowDecoder::width() const { return state_->codec.output_width; }
std::uint32_t JpegRowDecoder::height() const { return state_->codec.output_height; }
std::uint32_t JpegRowDecoder::channels() const { return state_->codec.out_color_space == JCS_GRAYSCALE ? 1 : 3; }
bool JpegRowDecoder::luma_rows() const { return state_->luma_rows; }
bool JpegRowDecoder::luma_rows_possible() const { return can_give_luma_rows(state_->codec); }

std::optional<std::array<std::uint8_t, 3>> JpegRowDecoder::rgb_at(std::uint32_t x, std::uint32_t y) const {
    const State* s = state_.get();
    // Only pixels whose luma row lies in a held group are answered; upsampled still refuses when a
    // neighbouring chroma row is not held.
    const PlaneGroup* g = s->luma_rows ? s->group_of(y) : nullptr;
    if (g == nullptr) return std::nullopt;
    const auto cb = s->upsampled(1, x, y), cr = s->upsampled(2, x, y);
    if (!cb || !cr) return std::nullopt;
    return rgb_of_ycc(g->rows[0][y - g->first_row][x], *cb, *cr);
}

Result<const std::uint8_t*> JpegRowDecoder::next_row() {
    State* s = state_.get();
    if (s->luma_rows) {
        const std::uint32_t y = s->next_row;
        if (y >= s->codec.output_height) return fail("the JPEG data ends before its last row");
        // Rows are taken in order, so a row outside the current group is the first of the next
        // one.
        if (s->group_of(y) != &s->groups[s->current]) {
            if (auto read = s->read_group(); !read) return fail(read.error());
        }
        ++s->next_row;
        const PlaneGroup& g = s->groups[s->current];
        // Points into the group's buffer, which the next group read leaves alone and the one after
        // overwrites.
        return static_cast<const std::uint8_t*>(g.rows[0][y - g.first_row]);
    }
    JSAMPROW line = s->row.data();
    JDIMENSION read = 0;
    if (!guarded_jpeg_call(s->trap, [&] { read = jpeg_read_scanlines(&s->codec, &line, 1); }))
        return fail(s->trap.message);
    // Fewer than one line read means the data ended early.
    if (read != 1) return fail("the JPEG data ends before its last row");
    if (!s->cmyk) return static_cast<const std::uint8_t*>(s->row.data());
    const std::size_t pixels = s->codec.output_width;
    // Each pixel's four CMYK samples become three RGB samples in the separate buffer.
    for (std::size_t i = 0; i < pixels; ++i) cmyk_to_rgb(&s->row[i * 4], &s->rgb[i * 3]);
    return static_cast<const std::uint8_t*>(s->rgb.data());
}

Result<void> JpegRowDecoder::finish() {
    State* s = state_.get();
    // jpeg_finish_decompress reads past the last row to the end of the data; a warning there fails
    // through the trap.
    if (!guarded_jpeg_call(s->trap, [&] { jpeg_finish_decompress(&s->codec); })) return fail(s->trap.message);
    return {};
}

}  // namespace zantrel::pdf
