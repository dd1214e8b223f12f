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

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/images/huffman_recoding.h"
#include "engine/images/jpeg_error_trap.h"

#include <jerror.h>
// The entropy coder's interface, to see the symbols it codes.
#include <jpegint.h>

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

// The coefficients in the order the scan codes them.
constexpr std::array<std::uint8_t, DCTSIZE2> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// For each byte of a block's coefficients taken eight at a time in natural order,
// and each pattern of them that is not zero, those coefficients' bits in scan order.
using ScanOrderBits = std::array<std::array<std::uint64_t, 256>, DCTSIZE2 / 8>;

constexpr ScanOrderBits scan_order_bits() {
    std::array<int, DCTSIZE2> position{};
    for (int k = 0; k < DCTSIZE2; ++k) position[kZigzag[k]] = k;
    ScanOrderBits bits{};
    for (int byte = 0; byte < DCTSIZE2 / 8; ++byte)
        for (int pattern = 0; pattern < 256; ++pattern)
            for (int j = 0; j < 8; ++j)
                if (pattern & (1 << j)) bits[byte][pattern] |= std::uint64_t{1} << position[byte * 8 + j];
    return bits;
}

constexpr ScanOrderBits kScanOrderBits = scan_order_bits();

// Bit k set where coefficient k of the scan order is not zero.
std::uint64_t coded_coefficients(const JCOEF* block) {
    std::uint64_t natural = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < DCTSIZE2; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8));
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(low, zero), _mm_cmpeq_epi16(high, zero));
        natural |= std::uint64_t{~static_cast<std::uint32_t>(_mm_movemask_epi8(zeros)) & 0xFFFFu} << i;
    }
#else
    for (int i = 0; i < DCTSIZE2; ++i) natural |= std::uint64_t{block[i] != 0} << i;
#endif
    std::uint64_t scan = 0;
    for (int byte = 0; byte < DCTSIZE2 / 8; ++byte) scan |= kScanOrderBits[byte][(natural >> (8 * byte)) & 0xFF];
    return scan;
}

// Beyond this many symbols (a byte each, with their extra bits packed) the file's
// coded data is read again instead.
constexpr std::size_t kRecordedSymbolsLimit = std::size_t{1} << 20;

// The symbols the encoder codes, taken from each block of quantised coefficients as
// it goes to the entropy coder, so that the tables computed for them need not read
// coded data back, and in place of its coding with the standard tables. Past a
// number of symbols kept, the blocks so far are rebuilt from their symbols and coded
// with the standard tables after all, as are the rest: that file is read back.
struct SymbolRecorder {
    boolean (*encode_mcu)(j_compress_ptr, JBLOCKROW*) = nullptr;  // the encoder's own
    ScanSymbols symbols;
    bool recording = true;
    std::array<int, MAX_COMPS_IN_SCAN> last_dc{};

    static std::uint32_t magnitude_bits(int value) {
        const auto magnitude = static_cast<std::uint32_t>(value < 0 ? -value : value);
        return magnitude == 0 ? 0 : 32 - static_cast<std::uint32_t>(__builtin_clz(magnitude));
    }
    // A value's bits after its symbol: negative ones less one, in as many bits as its magnitude takes.
    static std::uint32_t extra_of(int value, std::uint32_t bits) {
        return static_cast<std::uint32_t>(value < 0 ? value - 1 : value) & ((1u << bits) - 1);
    }
    static int value_of(std::uint32_t extra, std::uint32_t bits) {
        if (bits == 0) return 0;
        const auto value = static_cast<int>(extra);
        return (extra >> (bits - 1)) != 0 ? value : value - static_cast<int>((1u << bits) - 1);
    }
    // Room for one more unit of the most symbols and extra bits a unit can take
    // (64 symbols a block, 11 bits each), made before the unit so that no push
    // allocates; none when memory runs short.
    bool room_for_a_unit() noexcept {
        constexpr std::size_t kUnit = std::size_t{DCTSIZE2} * C_MAX_BLOCKS_IN_MCU;
        try {
            if (symbols.symbols.capacity() - symbols.symbols.size() < kUnit)
                symbols.symbols.reserve(symbols.symbols.capacity() * 3 / 2 + kUnit);
            if (symbols.extra.capacity() - symbols.extra.size() < kUnit * 11 / 64 + 1)
                symbols.extra.reserve(symbols.extra.capacity() * 3 / 2 + kUnit * 11 / 64 + 1);
            return true;
        } catch (...) {
            return false;
        }
    }
    // A first guess at the room the symbols take: a few a block and their extra bits.
    void reserve(std::size_t blocks) {
        symbols.symbols.reserve(blocks * 8);
        symbols.extra.reserve(blocks * 8 * 6 / 64 + 1);
    }
    // The room made before each unit takes every push.
    __attribute__((always_inline)) void add(int table_class, int slot, std::uint32_t symbol, std::uint32_t extra,
                                            std::uint32_t bits) {
        ScanSymbols& scan = symbols;
        scan.symbols.push_back(static_cast<std::uint8_t>(symbol));
        ++scan.counts[table_class][slot][symbol];
        if (bits == 0) return;
        const int room = 64 - scan.last_word_bits, wanted = static_cast<int>(bits);
        if (wanted <= room) {
            scan.extra.back() |= std::uint64_t{extra} << (room - wanted);
            scan.last_word_bits += wanted;
            return;
        }
        const int rest = wanted - room;
        if (room > 0) scan.extra.back() |= std::uint64_t{extra} >> rest;
        scan.extra.push_back(std::uint64_t{extra} << (64 - rest));
        scan.last_word_bits = rest;
    }
    void take_block(const JCOEF* block, int component, const jpeg_component_info& info) {
        const int difference = block[0] - last_dc[component];
        last_dc[component] = block[0];
        const std::uint32_t dc_bits = magnitude_bits(difference);
        add(0, info.dc_tbl_no, dc_bits, extra_of(difference, dc_bits), dc_bits);
        std::uint64_t coded = coded_coefficients(block) & ~std::uint64_t{1};
        int last = 0;
        while (coded != 0) {
            const int k = __builtin_ctzll(coded);
            coded &= coded - 1;
            int run = k - last - 1;
            for (; run > 15; run -= 16) add(1, info.ac_tbl_no, 0xF0, 0, 0);
            const int value = block[kZigzag[k]];
            const std::uint32_t bits = magnitude_bits(value);
            add(1, info.ac_tbl_no, static_cast<std::uint32_t>(run) << 4 | bits, extra_of(value, bits), bits);
            last = k;
        }
        if (last != DCTSIZE2 - 1) add(1, info.ac_tbl_no, 0x00, 0, 0);  // the end of the block
    }
    void take(const jpeg_compress_struct& codec, const JBLOCKROW* blocks) {
        for (int b = 0; b < codec.blocks_in_MCU; ++b) {
            const int component = codec.MCU_membership[b];
            take_block(blocks[b][0], component, *codec.cur_comp_info[component]);
        }
    }
    // The blocks whose symbols were kept, coded by the encoder as they came.
    void code_kept_blocks(j_compress_ptr codec) {
        std::array<JBLOCK, C_MAX_BLOCKS_IN_MCU> unit;
        std::array<JBLOCKROW, C_MAX_BLOCKS_IN_MCU> rows;
        for (int b = 0; b < C_MAX_BLOCKS_IN_MCU; ++b) rows[b] = &unit[b];
        std::array<int, MAX_COMPS_IN_SCAN> dc{};
        ExtraBitsReader extra(symbols.extra);
        const std::vector<std::uint8_t>& list = symbols.symbols;
        for (std::size_t at = 0; at < list.size();) {
            for (int b = 0; b < codec->blocks_in_MCU; ++b) {
                JCOEF* block = unit[b];
                std::fill(block, block + DCTSIZE2, JCOEF{0});
                const int component = codec->MCU_membership[b];
                const std::uint32_t size = list[at++];
                dc[component] += value_of(extra.take(static_cast<int>(size)), size);
                block[0] = static_cast<JCOEF>(dc[component]);
                for (int k = 1; k < DCTSIZE2;) {
                    const std::uint32_t symbol = list[at++], run = symbol >> 4, bits = symbol & 15;
                    if (bits == 0 && run != 15) break;  // the end of the block
                    k += static_cast<int>(run);
                    if (bits != 0)
                        block[kZigzag[k]] = static_cast<JCOEF>(value_of(extra.take(static_cast<int>(bits)), bits));
                    ++k;
                }
            }
            encode_mcu(codec, rows.data());
        }
        symbols = ScanSymbols{};
    }
};

boolean record_and_encode(j_compress_ptr codec, JBLOCKROW* blocks) {
    auto* recorder = static_cast<SymbolRecorder*>(codec->client_data);
    if (recorder->recording) {
        const bool room = recorder->room_for_a_unit();
        if (room) recorder->take(*codec, blocks);
        if (room && recorder->symbols.symbols.size() <= kRecordedSymbolsLimit) return TRUE;
        recorder->recording = false;
        recorder->code_kept_blocks(codec);
        if (room) return TRUE;
    }
    return recorder->encode_mcu(codec, blocks);
}

// After jpeg_start_compress: the encoder's symbols go to `recorder` too.
// Pictures of more blocks than this would likely pass the symbols kept (a few per
// block): their coded data is read back from the start.
constexpr std::size_t kRecordedBlocksLimit = kRecordedSymbolsLimit / 8;

void record_symbols(jpeg_compress_struct& codec, SymbolRecorder& recorder) {
    std::size_t blocks = 0;
    for (int c = 0; c < codec.num_components; ++c)
        blocks += std::size_t{codec.comp_info[c].width_in_blocks} * codec.comp_info[c].height_in_blocks;
    if (blocks > kRecordedBlocksLimit) {
        recorder.recording = false;
        return;
    }
    recorder.reserve(blocks);
    recorder.encode_mcu = codec.entropy->encode_mcu;
    codec.entropy->encode_mcu = record_and_encode;
    codec.client_data = &recorder;
}

// Only plain C objects live in this frame, so leaving it by longjmp skips no destructor.
bool run_encoder(const EncodeJob& job, unsigned char** jpeg, unsigned long* size, char* message,
                 SymbolRecorder& recorder) {
    jpeg_compress_struct codec{};
    JpegErrorTrap trap{};
    codec.err = trapping_errors(trap);
    const bool encoded = guarded_jpeg_call(trap, [&] {
        jpeg_create_compress(&codec);
        jpeg_mem_dest(&codec, jpeg, size);
        configure(codec, job);
        jpeg_start_compress(&codec, TRUE);
        record_symbols(codec, recorder);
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

// The file with tables computed for the image, from the standard tables' file.
Result<std::string> with_tables_for_image(std::string_view standard, const SymbolRecorder& recorder) {
    if (recorder.recording) return with_huffman_tables_for(standard, recorder.symbols);
    return with_computed_huffman_tables(standard);
}

Result<std::string> standard_tables_file(EncodeJob job, SymbolRecorder& recorder) {
    job.quality = std::clamp(job.quality, 1, 100);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    const bool encoded = run_encoder(job, &jpeg, &size, message, recorder);
    std::string bytes = encoded ? std::string(reinterpret_cast<const char*>(jpeg), size) : std::string();
    std::free(jpeg);
    if (!encoded) return fail(std::string("JPEG encode failed: ") + message);
    return bytes;
}

Result<std::string> compress_pixels(const EncodeJob& job) {
    SymbolRecorder recorder;
    auto standard = standard_tables_file(job, recorder);
    if (!standard) return standard;
    return with_tables_for_image(*standard, recorder);
}

// libjpeg takes int sizes, and RGB rows of three bytes a pixel.
bool encodable_size(std::uint32_t width, std::uint32_t height) {
    return width > 0 && height > 0 && width <= INT32_MAX / 3 && height <= INT32_MAX;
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

// The file as it is written, in a buffer that doubles as it fills, as libjpeg's
// memory destination keeps it; only here the bytes written so far can be told.
struct GrowingDestination {
    jpeg_destination_mgr manager;  // first: the codec's pointer to it is this struct's
    unsigned char* buffer = nullptr;
    std::size_t capacity = 0;
    std::size_t written() const { return capacity - manager.free_in_buffer; }
};

constexpr std::size_t kFirstDestinationSize = std::size_t{64} << 10;

void start_destination(j_compress_ptr) {}
void end_destination(j_compress_ptr) {}

boolean grow_destination(j_compress_ptr codec) {
    auto* destination = reinterpret_cast<GrowingDestination*>(codec->dest);
    const std::size_t grown = destination->capacity * 2;
    auto* bigger = static_cast<unsigned char*>(std::realloc(destination->buffer, grown));
    if (bigger == nullptr) ERREXIT1(codec, JERR_OUT_OF_MEMORY, 10);
    destination->manager.next_output_byte = bigger + destination->capacity;
    destination->manager.free_in_buffer = grown - destination->capacity;
    destination->buffer = bigger;
    destination->capacity = grown;
    return TRUE;
}

}  // namespace

struct JpegRowEncoder::State {
    jpeg_compress_struct codec{};
    JpegErrorTrap trap{};
    GrowingDestination destination{};
    bool created = false;
    std::optional<GrayBlockRows> gray;
    SymbolRecorder recorder;
    ~State() {
        if (created) jpeg_destroy_compress(&codec);
        std::free(destination.buffer);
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
    s->destination.buffer = static_cast<unsigned char*>(std::malloc(kFirstDestinationSize));
    if (s->destination.buffer == nullptr) return fail("JPEG encode failed: out of memory");
    s->destination.capacity = kFirstDestinationSize;
    s->destination.manager = {s->destination.buffer, kFirstDestinationSize, start_destination, grow_destination,
                              end_destination};
    const bool started = guarded_jpeg_call(s->trap, [&] {
        s->created = true;
        jpeg_create_compress(&s->codec);
        s->codec.dest = &s->destination.manager;
        configure(s->codec, job);
        s->codec.raw_data_in = gray ? TRUE : FALSE;
        jpeg_start_compress(&s->codec, TRUE);
        record_symbols(s->codec, s->recorder);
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
    return with_tables_for_image(
        std::string_view(reinterpret_cast<const char*>(s->destination.buffer), s->destination.written()), s->recorder);
}

std::size_t JpegRowEncoder::bytes_written() const { return state_->destination.written(); }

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
    SymbolRecorder recorder;
    auto standard = standard_tables_file(job, recorder);
    image = RasterImage{};
    if (!standard) return standard;
    return with_tables_for_image(*standard, recorder);
}

}  // namespace zantrel::pdf
