/*
 * Decodes the image streams of a PDF into raster images: Flate samples with their TIFF or PNG
 * predictors undone, JPEG 2000 through OpenJPEG, and DCT through the shared image decoder. Flate
 * data takes one of two paths. FlateRows undoes the predictor over the whole inflated buffer and
 * then converts rows through RowConversion. FlateRowReader inflates one row at a time with the
 * same per-row helpers, and on an early end or in finish it reads the rest of the data so that
 * failures come out as on the whole-buffer path. JPEG 2000 input is bounded before decoding, then
 * scaled per component to 8 or 16 bits.
 */
#include "engine/images/image_decoding.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include <openjpeg.h>

#include "common/checked_size.h"
#include "engine/images/image_formats.h"

namespace zantrel::pdf {

namespace {

// The first filter's parameters: a dictionary held directly, or the first
// element of a /DecodeParms array when that is a dictionary.
int predictor_of(QPDFObjectHandle dictionary) {
    // Any shape other than the expected one gives 1, meaning no prediction. Indirect objects are
    // not followed, so an indirect /DecodeParms, array element or /Predictor counts as absent.
    if (!dictionary.hasKey("/DecodeParms")) return 1;
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    if (parms.isIndirect()) return 1;
    if (parms.isArray()) {
        // An empty /DecodeParms array also means no prediction.
        if (parms.getArrayNItems() == 0) return 1;
        parms = parms.getArrayItem(0);
        if (parms.isIndirect()) return 1;
    }
    if (!parms.isDictionary()) return 1;
    QPDFObjectHandle predictor = parms.getKey("/Predictor");
    if (predictor.isIndirect() || !predictor.isInteger()) return 1;
    const long long value = predictor.getIntValue();
    // Clamped so a huge value cannot wrap when narrowed. For example, 2^40 becomes INT32_MAX,
    // which callers still treat as a PNG predictor since it is at least 3.
    return static_cast<int>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

// Of left, up and upper-left, picks the one nearest to left + up - upper_left, with ties going to
// left, then up. With left 10, up 20 and upper-left 15: p = 15, pa = 5, pb = 5, pc = 0, so 15 is
// picked.
std::uint8_t paeth(int left, int up, int upper_left) {
    const int p = left + up - upper_left;
    const int pa = std::abs(p - left), pb = std::abs(p - up), pc = std::abs(p - upper_left);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(left);
    if (pb <= pc) return static_cast<std::uint8_t>(up);
    return static_cast<std::uint8_t>(upper_left);
}

// The filters that look left, for pixels of N bytes (a row holds whole pixels).
// The pixel to the left is kept in locals, so each byte waits on an addition
// rather than on the store of the byte before it.
template <std::size_t N>
void undo_sub(const std::uint8_t* in, std::uint8_t* line, std::size_t row) {
    // Zeros stand in for the missing left neighbour of the row's first pixel.
    std::uint8_t left[N] = {};
    for (std::size_t i = 0; i + N <= row; i += N) {
#pragma GCC unroll 4
        // The chained assignment keeps the byte just produced as the left neighbour for the same
        // channel of the next pixel.
        for (std::size_t k = 0; k < N; ++k) line[i + k] = left[k] = static_cast<std::uint8_t>(in[i + k] + left[k]);
    }
}

template <std::size_t N>
void undo_average(const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* line, std::size_t row) {
    std::uint8_t left[N] = {};
    for (std::size_t i = 0; i + N <= row; i += N) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < N; ++k) {
            // The sum is taken in int, so it cannot wrap at 8 bits before halving. With left 255
            // and above 254, the prediction is 509 / 2 = 254.
            line[i + k] = left[k] = static_cast<std::uint8_t>(in[i + k] + (left[k] + above[i + k]) / 2);
        }
    }
}

template <std::size_t N>
void undo_paeth(const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* line, std::size_t row) {
    std::uint8_t left[N] = {}, upper_left[N] = {};
    for (std::size_t i = 0; i + N <= row; i += N) {
#pragma GCC unroll 4
        for (std::size_t k = 0; k < N; ++k) {
            const std::uint8_t up = above[i + k];
            line[i + k] = left[k] = static_cast<std::uint8_t>(in[i + k] + paeth(left[k], up, upper_left[k]));
            // This pixel's up becomes the next pixel's upper-left, so the row above is read only
            // once per byte.
            upper_left[k] = up;
        }
    }
}

// Any pixel size.
void undo_left_filter(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* line,
                      std::size_t row, std::size_t channels) {
    for (std::size_t i = 0; i < row; ++i) {
        // Left is read back from `line`, which already holds this row's undone bytes. Reading from
        // `in` would give the still-filtered ones.
        const int left = i >= channels ? line[i - channels] : 0;
        const int upper_left = i >= channels ? above[i - channels] : 0;
        // Only filter types 1, 3 and 4 reach here, so anything else is Paeth (4).
        const int predicted = filter == 1   ? left
                              : filter == 3 ? (left + above[i]) / 2
                                            : paeth(left, above[i], upper_left);
        line[i] = static_cast<std::uint8_t>(in[i] + predicted);
    }
}

template <std::size_t N>
void undo_left_filter_of(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* line,
                         std::size_t row) {
    // Chooses the fixed-width loop so the pixel size is known at compile time.
    if (filter == 1)
        undo_sub<N>(in, line, row);
    else if (filter == 3)
        undo_average<N>(in, above, line, row);
    else
        undo_paeth<N>(in, above, line, row);
}

// One row of a PNG predictor undone: `in` after the row's filter-type byte, the
// row above already undone (zeros for the first). `line` may be `in` moved back
// by a byte or more. False for a filter type there is not.
bool undo_png_row(std::uint8_t filter, const std::uint8_t* in, const std::uint8_t* above, std::uint8_t* line,
                  std::size_t row, std::uint32_t channels) {
    switch (filter) {
        // memmove rather than memcpy, because `line` may overlap `in`.
        case 0: std::memmove(line, in, row); break;
        case 2:
            // The Up filter adds the byte above. No left neighbour is involved, so pixel size does
            // not matter.
            for (std::size_t i = 0; i < row; ++i) line[i] = static_cast<std::uint8_t>(in[i] + above[i]);
            break;
        case 1:
        case 3:
        case 4:
            // The first pixel of a row has no left neighbor (taken as 0).
            switch (channels) {
                // Greyscale, RGB and CMYK-sized pixels get the unrolled loops. Any other channel
                // count takes the byte-at-a-time version.
                case 1: undo_left_filter_of<1>(filter, in, above, line, row); break;
                case 3: undo_left_filter_of<3>(filter, in, above, line, row); break;
                case 4: undo_left_filter_of<4>(filter, in, above, line, row); break;
                default: undo_left_filter(filter, in, above, line, row, channels); break;
            }
            break;
        // Types above 4 are not PNG filters, and the caller turns this into a failure.
        default: return false;
    }
    return true;
}

// Undoes TIFF predictor 2 for 8-bit samples in place: each byte adds the same channel of the pixel
// to its left, starting from the second pixel. With 3 channels, [10,20,30,1,2,3] becomes
// [10,20,30,11,22,33].
void undo_tiff_row(std::uint8_t* line, std::size_t row, std::uint32_t channels) {
    for (std::size_t i = channels; i < row; ++i) line[i] = static_cast<std::uint8_t>(line[i] + line[i - channels]);
}

std::string unknown_filter_type(std::uint8_t filter) { return "Unknown PNG filter type " + std::to_string(filter); }

std::string png_not_divisible(int predictor, std::uint64_t size, std::uint64_t stride) {
    return "PNG predictor " + std::to_string(predictor) + ": input " + std::to_string(size) +
           " not divisible by stride " + std::to_string(stride);
}

std::string tiff_not_divisible(std::uint64_t size, std::uint64_t row) {
    return "TIFF predictor: input " + std::to_string(size) + " not divisible by row " + std::to_string(row);
}

Result<void> undo_tiff_predictor(std::vector<std::uint8_t>& data, std::uint64_t row, std::uint32_t channels) {
    // A trailing partial row is refused rather than left unpredicted.
    if (data.size() % row != 0) return fail(tiff_not_divisible(data.size(), row));
    for (std::size_t start = 0; start < data.size(); start += row) undo_tiff_row(data.data() + start, row, channels);
    return {};
}

// Undone in place: each row moves one byte further forward (its filter-type byte
// goes), over bytes already read, and the row above is already undone.
Result<void> undo_png_predictor(std::vector<std::uint8_t>& data, int predictor, std::uint64_t row,
                                std::uint32_t channels) {
    // Each PNG row is preceded by its filter-type byte.
    const std::uint64_t stride = row + 1;
    if (data.size() % stride != 0) return fail(png_not_divisible(predictor, data.size(), stride));
    const std::size_t rows = data.size() / stride;
    // Row 0 is undone against this row of zeros. The vector is empty when there are no rows.
    std::vector<std::uint8_t> zeros(rows > 0 ? row : 0, 0);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t filter = data[r * stride];
        // Output row r starts r + 1 bytes before its input, so writes only land on bytes already
        // consumed. With row 3 (stride 4), row 1's data at bytes 5..7 is written to bytes 3..5.
        std::uint8_t* line = data.data() + r * row;
        // The previous output row ends exactly where this one begins.
        const std::uint8_t* above = r == 0 ? zeros.data() : line - row;
        if (!undo_png_row(filter, data.data() + r * stride + 1, above, line, row, channels))
            return fail(unknown_filter_type(filter));
    }
    // Drops the tail left over once every row has moved forward, r + 1 bytes in all.
    data.resize(rows * row);
    return {};
}

// ---- JPEG 2000 ----

struct MemorySource {
    // A read cursor over bytes the caller keeps alive for the whole decode.
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

OPJ_SIZE_T source_read(void* buffer, OPJ_SIZE_T count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    const std::size_t left = source->size - source->offset;
    // OpenJPEG takes (OPJ_SIZE_T)-1 as end of stream, so an exhausted source reports that rather
    // than 0.
    if (left == 0) return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(count, left);
    std::memcpy(buffer, source->data + source->offset, n);
    source->offset += n;
    return n;
}

OPJ_OFF_T source_skip(OPJ_OFF_T count, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    // Backward skips succeed only within the bytes already passed. Otherwise -1 reports failure.
    if (count < 0) {
        const auto back = static_cast<std::size_t>(-count);
        if (back > source->offset) return -1;
        source->offset -= back;
        return count;
    }
    // Forward skips stop at the end of the data and report how far they actually went.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), source->size - source->offset);
    source->offset += n;
    return static_cast<OPJ_OFF_T>(n);
}

OPJ_BOOL source_seek(OPJ_OFF_T position, void* user) {
    auto* source = static_cast<MemorySource*>(user);
    // Seeking to exactly the end is allowed. Positions past it fail.
    if (position < 0 || static_cast<std::uint64_t>(position) > source->size) return OPJ_FALSE;
    source->offset = static_cast<std::size_t>(position);
    return OPJ_TRUE;
}

// Keeps only the first error, with trailing newlines and spaces removed, so the failure text names
// the first cause rather than its consequences.
void keep_first_error(const char* message, void* user) {
    auto* text = static_cast<std::string*>(user);
    if (text->empty() && message != nullptr) {
        *text = message;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    }
}

// Warnings and info messages are dropped.
void ignore_message(const char*, void*) {}

// Owns the decoder's objects for one call.
struct JpxSession {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    // Whatever was created is destroyed on every exit. On success the image is taken out first, so
    // it survives.
    ~JpxSession() {
        if (image) opj_image_destroy(image);
        if (stream) opj_stream_destroy(stream);
        if (codec) opj_destroy_codec(codec);
    }
};

// How the samples of one decoded component become raster samples.
struct ComponentTable {
    // 2^prec - 1, the largest sample once offset.
    std::int64_t max_value = 0;
    std::int64_t offset = 0;            // added to signed samples
    std::vector<std::uint16_t> values;  // by clamped sample, for up to 16 bits
    // Shifts signed samples into 0..max_value and saturates decoder values outside that range.
    std::int64_t clamped(std::int64_t sample) const { return std::clamp<std::int64_t>(sample + offset, 0, max_value); }
    std::int64_t scaled(std::int64_t raw, std::int64_t target) const {
        // Rounds to the nearest value. For 12-bit samples into 8 bits, raw 4095 gives (4095·255 +
        // 2047) / 4095 = 255, and raw 2048 gives 524287 / 4095 = 128.
        return (raw * target + max_value / 2) / max_value;
    }
};

// Components of the image's size, up to 16 bits: each pixel's channels written together.
// Pixels [first, first + pixels) into `out`.
template <class Sample>
void interleave_full_size(const opj_image_t& image, const std::vector<ComponentTable>& tables, std::size_t first,
                          std::size_t pixels, Sample* out) {
    // Relies on every component having the image's size and a table. jpx_layout sets full_size
    // only then.
    const std::size_t channels = tables.size();
    // A pass per component over a block of pixels small enough to stay in the cache.
    constexpr std::size_t kBlock = 4096;
    // Blocks of 4096 pixels: within a block, each component's pass fills every `channels`-th
    // sample of the output.
    for (std::size_t begin = first; begin < first + pixels; begin += kBlock) {
        const std::size_t end = std::min(first + pixels, begin + kBlock);
        for (std::size_t c = 0; c < channels; ++c) {
            const OPJ_INT32* source = image.comps[c].data;
            const std::uint16_t* values = tables[c].values.data();
            const std::int64_t offset = tables[c].offset, top = tables[c].max_value;
            // Output indexes are relative to `first`, and sources are absolute pixel indexes.
            Sample* at = out + (begin - first) * channels + c;
            // Each sample is offset and clamped into the table's range before lookup, so the index
            // is always within the table.
            for (std::size_t i = begin; i < end; ++i, at += channels) {
                *at = static_cast<Sample>(values[std::clamp<std::int64_t>(source[i] + offset, 0, top)]);
            }
        }
    }
}

// What the decoded components are: the picture's size and channels, the sample
// depth it takes, each component's table, and whether all are of its size.
struct JpxLayout {
    // bits is 8 or 16: the raster's depth, shared by every channel.
    std::uint32_t width = 0, height = 0, channels = 0, bits = 8;
    std::vector<ComponentTable> tables;
    bool full_size = true;
};

Result<JpxLayout> jpx_layout(const opj_image_t& image) {
    const std::string prefix = "JPEG 2000 conversion to a raster image failed: ";
    // Components beyond four are ignored, but at least one with data is required.
    if (image.numcomps == 0 || image.comps == nullptr) return fail(prefix + "no components");
    const opj_image_comp_t& first = image.comps[0];
    JpxLayout layout;
    layout.width = first.w;
    layout.height = first.h;
    if (layout.width == 0 || layout.height == 0) return fail(prefix + "empty image");
    // At most four channels are kept.
    layout.channels = std::min<std::uint32_t>(image.numcomps, 4);
    std::uint32_t precision = 0;
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.data == nullptr || comp.w == 0 || comp.h == 0) return fail(prefix + "component data missing");
        // Precision 1..31 keeps the shifts below within int64 and max_value positive.
        if (comp.prec == 0 || comp.prec > 31)
            return fail(prefix + "unsupported precision " + std::to_string(comp.prec));
        precision = std::max(precision, comp.prec);
    }
    // A single component above 8 bits makes the whole raster 16 bits, and every component is then
    // scaled to 0..65535.
    layout.bits = precision > 8 ? 16u : 8u;
    const std::int64_t target = layout.bits == 16 ? 65535 : 255;
    // The scaled value of each sample up to 16 bits is worked out once per component.
    layout.tables.resize(layout.channels);
    for (std::uint32_t c = 0; c < layout.channels; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        ComponentTable& table = layout.tables[c];
        table.max_value = (std::int64_t{1} << comp.prec) - 1;
        // A signed 8-bit component gets offset 128, so -128..127 maps to 0..255.
        table.offset = comp.sgnd ? (std::int64_t{1} << (comp.prec - 1)) : 0;
        // Tables are built only up to 16 bits (at most 65536 entries). Deeper components are
        // scaled per sample in jpx_to_raster.
        if (comp.prec <= 16) {
            table.values.resize(static_cast<std::size_t>(table.max_value) + 1);
            for (std::int64_t raw = 0; raw <= table.max_value; ++raw)
                table.values[raw] = static_cast<std::uint16_t>(table.scaled(raw, target));
        }
        // The fast path needs a table for every component, so a deep component also sends the
        // image down the per-component path.
        layout.full_size = layout.full_size && comp.w == layout.width && comp.h == layout.height && comp.prec <= 16;
    }
    return layout;
}

Result<RasterImage> jpx_to_raster(const opj_image_t& image) {
    auto layout = jpx_layout(image);
    if (!layout) return fail(layout.error());
    const std::uint32_t width = layout->width, height = layout->height, channels = layout->channels;
    const std::vector<ComponentTable>& tables = layout->tables;
    const bool full_size = layout->full_size;
    const std::int64_t target = layout->bits == 16 ? 65535 : 255;
    RasterImage raster = blank_raster_image(width, height, channels, layout->bits);
    // With every component at full size and tabled, one blocked pass interleaves them all.
    if (full_size) {
        // The common case, in one pass over the image.
        if (raster.bits == 16)
            interleave_full_size(image, tables, 0, raster.pixel_count(), raster.wide_samples.data());
        else
            interleave_full_size(image, tables, 0, raster.pixel_count(), raster.samples.data());
        return raster;
    }
    // Otherwise each component fills its own channel of every pixel, scaled to the first
    // component's size.
    for (std::uint32_t c = 0; c < channels; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        const ComponentTable& table = tables[c];
        // Subsampled components are spread by nearest neighbor; the source column
        // of each x is worked out once.
        std::vector<std::uint32_t> columns(width);
        for (std::uint32_t x = 0; x < width; ++x)
            columns[x] = static_cast<std::uint32_t>(std::uint64_t{x} * comp.w / width);
        auto convert = [&](auto* samples) {
            using Sample = std::remove_pointer_t<decltype(samples)>;
            for (std::uint32_t y = 0; y < height; ++y) {
                // Rows are mapped the same way as columns.
                const std::size_t sy = static_cast<std::size_t>(std::uint64_t{y} * comp.h / height);
                const OPJ_INT32* source = comp.data + sy * comp.w;
                Sample* out = samples + static_cast<std::size_t>(y) * width * channels + c;
                for (std::uint32_t x = 0; x < width; ++x, out += channels) {
                    // Components too deep for a table have no values, and these are scaled per
                    // sample instead.
                    const std::int64_t raw = table.clamped(source[columns[x]]);
                    *out = static_cast<Sample>(table.values.empty() ? table.scaled(raw, target)
                                                                    : table.values[static_cast<std::size_t>(raw)]);
                }
            }
        };
        if (raster.bits == 16)
            convert(raster.wide_samples.data());
        else
            convert(raster.samples.data());
    }
    return raster;
}

}  // namespace

bool decoded_samples_fit(std::uint32_t width, std::uint32_t height, const ImageColorInfo& info) {
    // Counts output channels: the palette's base for indexed colour, otherwise at most 3, since
    // four channels convert to RGB.
    const std::uint64_t output_channels = info.indexed ? info.indexed->base_channels : std::min(info.channels, 3u);
    return product_within({width, height, output_channels}, kDecodeAllocationLimit);
}

std::uint32_t bits_per_component(QPDFObjectHandle image_dictionary) {
    QPDFObjectHandle bpc = image_dictionary.getKey("/BitsPerComponent");
    // 8 when the key is missing, indirect or not an integer.
    return !bpc.isIndirect() && bpc.isInteger() ? static_cast<std::uint32_t>(bpc.getIntValue()) : 8;
}

namespace {

// What a Flate image's dictionary and colour say of its samples, with the failures
// they give by when those are told: before the predictor is undone, or once it
// and the size of the data passed.
struct FlateLayout {
    // Failures reported before the predictor is undone (early) and after it has been undone and
    // the size checked (late).
    std::optional<std::string> early, late;
    std::uint64_t row = 0;  // bytes of one row, without a filter-type byte
    int predictor = 1;
    RowConversion conversion;
};

std::optional<std::string> conversion_failure(const ImageColorInfo& info, RowConversion& conversion) {
    const std::uint32_t channels = info.channels;
    conversion.source_channels = channels;
    if (info.indexed) {
        const std::uint32_t base = info.indexed->base_channels;
        if (base != 1 && base != 3) return "Indexed base channels " + std::to_string(base) + " unsupported";
        // A palette shorter than one entry has nothing to look up.
        if (info.indexed->palette.size() / base == 0) return "Indexed palette has no entry";
        conversion.palette = info.indexed;
        conversion.channels = base;
    } else if (channels == 1 || channels == 3 || channels == 4) {
        // Four channels are converted to three, RGB.
        conversion.channels = std::min(channels, 3u);
    } else {
        return "Unsupported channels";
    }
    // A conversion buffer is made only for palette or four-channel rows. When it is empty, rows
    // are used as they are, which take_image relies on.
    if (conversion.palette || channels == 4)
        conversion.converted.resize(std::size_t{conversion.width} * conversion.channels);
    return std::nullopt;
}

FlateLayout flate_layout(std::uint32_t width, std::uint32_t height, QPDFObjectHandle image_dictionary,
                         const std::optional<ImageColorInfo>& color_info) {
    FlateLayout layout;
    layout.conversion.width = width;
    const std::uint32_t bits = bits_per_component(image_dictionary);
    // Only the first early failure found is recorded.
    if (!color_info) {
        layout.early = "Color info not pre-resolved";
    } else if (bits != 8) {
        layout.early = "Unsupported BPC: " + std::to_string(bits);
    } else if (color_info->channels == 0) {
        layout.early = "Unsupported channels";
    }
    // On an early failure, row stays 0 and predictor stays 1.
    if (layout.early) return layout;
    layout.row = std::uint64_t{width} * color_info->channels;
    layout.predictor = predictor_of(image_dictionary);
    // Memory comes before colour support, so an oversized image reports the limit even if its
    // colour is also unsupported.
    if (!decoded_samples_fit(width, height, *color_info))
        layout.late = "Memory limit exceeded";
    else
        layout.late = conversion_failure(*color_info, layout.conversion);
    return layout;
}

}  // namespace

const std::uint8_t* RowConversion::row(const std::uint8_t* source) {
    // Indexes past the palette take its last entry: with 4 entries, index 200 gives entry 3.
    if (palette) {
        const std::uint32_t base = palette->base_channels;
        const std::size_t entries = palette->palette.size() / base;
        std::uint8_t* out = converted.data();
        for (std::size_t i = 0; i < width; ++i, out += base) {
            const std::size_t entry = std::min<std::size_t>(source[i], entries - 1);
            std::copy_n(palette->palette.data() + entry * base, base, out);
        }
        // The returned row lives in `converted` and is overwritten by the next call.
        return converted.data();
    }
    // One- and three-channel rows without a palette are returned unconverted.
    if (source_channels != 4) return source;
    for (std::size_t i = 0; i < width; ++i) cmyk_to_rgb(source + i * 4, &converted[i * 3]);
    return converted.data();
}

Result<FlateRows> FlateRows::from_samples(std::vector<std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                          QPDFObjectHandle image_dictionary,
                                          const std::optional<ImageColorInfo>& color_info) {
    // Failures come in order: early ones, then predictor errors, then short data, then late ones.
    FlateLayout layout = flate_layout(width, height, image_dictionary, color_info);
    if (layout.early) return fail(*layout.early);
    const std::uint32_t channels = color_info->channels;
    // Predictor 2 is TIFF, and any value of 3 or more is PNG. Anything else leaves the data as it
    // is.
    if (layout.predictor == 2) {
        auto undone = undo_tiff_predictor(samples, layout.row, channels);
        if (!undone) return fail("Predictor: " + undone.error());
    } else if (layout.predictor >= 3) {
        auto undone = undo_png_predictor(samples, layout.predictor, layout.row, channels);
        if (!undone) return fail("Predictor: " + undone.error());
    }

    // A product that does not fit cannot be covered by any data there is.
    const auto need = checked_product({width, height, channels});
    // checked_product is empty on overflow.
    if (!need || samples.size() < *need) return fail("Data too short after predictor");
    // Bytes beyond the image are dropped, so row(y) can index by width alone.
    samples.resize(static_cast<std::size_t>(*need));
    if (layout.late) return fail(*layout.late);

    FlateRows rows;
    rows.height_ = height;
    rows.conversion_ = std::move(layout.conversion);
    rows.samples_ = std::move(samples);
    return rows;
}

const std::uint8_t* FlateRows::row(std::uint32_t y) {
    // Pixel index of the row's start, times the source bytes per pixel.
    const std::size_t first = std::size_t{y} * conversion_.width;
    return conversion_.row(samples_.data() + first * conversion_.source_channels);
}

RasterImage FlateRows::take_image() && {
    RasterImage image;
    const std::uint32_t width = conversion_.width, channels = conversion_.channels;
    // With no conversion, the samples move into the image as they are.
    if (conversion_.converted.empty()) {
        make_raster_image(width, height_, channels, std::move(samples_), image);
        return image;
    }
    image = blank_raster_image(width, height_, channels);
    const std::size_t stride = std::size_t{width} * channels;
    // Each converted row is copied out before the next call to row() overwrites the buffer.
    for (std::uint32_t y = 0; y < height_; ++y) std::copy_n(row(y), stride, image.samples.data() + y * stride);
    return image;
}

struct FlateRowReader::State {
    State(FlateReader reader, FlateLayout samples, std::uint32_t rows)
        : inflater(std::move(reader)), layout(std::move(samples)), height(rows) {}
    FlateReader inflater;
    FlateLayout layout;
    std::uint32_t height = 0, rows_read = 0;
    std::optional<std::string> refusal;
    // The first row whose filter type there is not.
    std::optional<std::string> bad_filter;
    bool stopped = false;
    // raw holds one row with its filter byte. above holds the previous undone row (zeros at
    // first). line receives the PNG output and is then swapped into above.
    std::vector<std::uint8_t> raw, line, above;
    std::uint64_t stride() const { return layout.row + (layout.predictor >= 3 ? 1 : 0); }
};

FlateRowReader::FlateRowReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlateRowReader::FlateRowReader(FlateRowReader&&) noexcept = default;
FlateRowReader& FlateRowReader::operator=(FlateRowReader&&) noexcept = default;
FlateRowReader::~FlateRowReader() = default;

Result<FlateRowReader> FlateRowReader::open(FlateReader::Pieces pieces, std::uint32_t width, std::uint32_t height,
                                            QPDFObjectHandle image_dictionary,
                                            const std::optional<ImageColorInfo>& color_info,
                                            std::optional<std::string> refusal) {
    auto inflater = FlateReader::open(std::move(pieces));
    if (!inflater) return fail("Flate decompress failed: " + inflater.error());
    auto state = std::make_unique<State>(std::move(*inflater),
                                         flate_layout(width, height, image_dictionary, color_info), height);
    state->refusal = std::move(refusal);
    // A refusal passed in by the caller outranks the layout's early failure.
    if (!state->refusal) state->refusal = state->layout.early;
    // Rows too long to hold are never read: the data cannot fill them within the limit.
    state->stopped = state->refusal || state->layout.late || state->stride() > kInflateLimit || height == 0;
    if (!state->stopped) {
        state->raw.resize(static_cast<std::size_t>(state->stride()));
        // The zeros serve as the row above the first.
        state->above.assign(static_cast<std::size_t>(state->layout.row), 0);
        // Only PNG rows need a separate output buffer. TIFF rows are undone in place in raw.
        if (state->layout.predictor >= 3) state->line.resize(static_cast<std::size_t>(state->layout.row));
    }
    return FlateRowReader(std::move(state));
}

std::uint32_t FlateRowReader::width() const { return state_->layout.conversion.width; }
std::uint32_t FlateRowReader::height() const { return state_->height; }
// Reported as 1 for greyscale and 3 otherwise, matching the converted rows.
std::uint32_t FlateRowReader::channels() const { return state_->layout.conversion.channels == 1 ? 1 : 3; }

Result<const std::uint8_t*> FlateRowReader::next_row() {
    State& s = *state_;
    if (!s.stopped && s.rows_read < s.height) {
        // Exactly one stride is wanted. A short read or inflate error ends the rows.
        auto got = s.inflater.read(s.raw.data(), s.raw.size());
        if (got && *got == s.raw.size()) {
            const std::size_t row = static_cast<std::size_t>(s.layout.row);
            const std::uint32_t channels = s.layout.conversion.source_channels;
            const std::uint8_t* samples = s.raw.data();
            if (s.layout.predictor == 2) {
                undo_tiff_row(s.raw.data(), row, channels);
            } else if (s.layout.predictor >= 3) {
                // The undone row is written into line, and the swap makes it both the returned
                // samples and the next row's `above`.
                if (undo_png_row(s.raw[0], s.raw.data() + 1, s.above.data(), s.line.data(), row, channels)) {
                    s.line.swap(s.above);
                    samples = s.above.data();
                } else {
                    // The unknown type is remembered for finish, which reports it only after the
                    // divisibility check, as the whole-buffer path does.
                    s.bad_filter = unknown_filter_type(s.raw[0]);
                    samples = nullptr;
                }
            }
            if (samples != nullptr) {
                ++s.rows_read;
                // The returned pointer stays valid only until the next call.
                return s.layout.conversion.row(samples);
            }
        }
    }
    // Whatever ended the rows early, the data as a whole tells the failure.
    s.stopped = true;
    if (auto finished = finish(); !finished) return fail(finished.error());
    return fail("Data too short after predictor");
}

Result<void> FlateRowReader::finish() {
    State& s = *state_;
    s.stopped = true;
    // The rest of the data is read through: its damage, its size and its filter
    // types decide as they did for the data inflated whole.
    const std::uint64_t stride = s.stride();
    // Filter types are checked only when the layout is known and is PNG.
    const bool png = !s.layout.early && s.layout.predictor >= 3;
    std::vector<std::uint8_t> piece(std::size_t{64} << 10);
    for (;;) {
        // Offset of this piece within all the inflated data, including rows next_row already took.
        const std::uint64_t start = s.inflater.total();
        auto got = s.inflater.read(piece.data(), piece.size());
        if (!got) return fail("Flate decompress failed: " + got.error());
        if (png && !s.bad_filter) {
            // Rounds `start` up to the next row boundary: with stride 101 and start 65536, the
            // first filter byte is at 65549, index 13 of the piece.
            for (std::uint64_t at = (start + stride - 1) / stride * stride; at < start + *got; at += stride) {
                const std::uint8_t filter = piece[static_cast<std::size_t>(at - start)];
                // Only the first unknown type is kept.
                if (filter > 4) {
                    s.bad_filter = unknown_filter_type(filter);
                    break;
                }
            }
        }
        // A short read means the data has ended.
        if (*got < piece.size()) break;
    }
    const std::uint64_t total = s.inflater.total();
    if (total == 0) return fail("Empty stream");
    if (s.refusal) return fail(*s.refusal);
    // A zero-width row can never cover the image.
    if (s.layout.row == 0) return fail("Data too short after predictor");
    std::uint64_t rows = 0;
    if (s.layout.predictor == 2 || s.layout.predictor >= 3) {
        // For predictor 2 the stride is the row itself, with no filter byte.
        if (total % stride != 0) {
            return fail("Predictor: " + (s.layout.predictor == 2
                                             ? tiff_not_divisible(total, stride)
                                             : png_not_divisible(s.layout.predictor, total, stride)));
        }
        if (s.bad_filter) return fail("Predictor: " + *s.bad_filter);
        rows = total / stride;
    } else {
        // Without a predictor, a trailing partial row is ignored rather than refused.
        rows = total / s.layout.row;
    }
    if (rows < s.height) return fail("Data too short after predictor");
    // Late failures come only after the data has proved long enough.
    if (s.layout.late) return fail(*s.layout.late);
    return {};
}

Result<RasterImage> decode_flate_image(std::vector<std::uint8_t> samples, std::uint32_t width, std::uint32_t height,
                                       QPDFObjectHandle image_dictionary,
                                       const std::optional<ImageColorInfo>& color_info) {
    auto rows = FlateRows::from_samples(std::move(samples), width, height, image_dictionary, color_info);
    if (!rows) return fail(rows.error());
    // from_samples has already undone the predictor and checked the size.
    return std::move(*rows).take_image();
}

struct JpxPicture::State {
    // Owns the decoded OpenJPEG image for the picture's lifetime.
    opj_image_t* image = nullptr;
    ~State() {
        if (image) opj_image_destroy(image);
    }
};

JpxPicture::JpxPicture(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpxPicture::JpxPicture(JpxPicture&&) noexcept = default;
JpxPicture& JpxPicture::operator=(JpxPicture&&) noexcept = default;
JpxPicture::~JpxPicture() = default;

// Builds a new raster on each call and leaves the decoded image as it is.
Result<RasterImage> JpxPicture::raster() const { return jpx_to_raster(*state_->image); }

Result<RasterImage> decode_jpx_image(const std::uint8_t* data, std::size_t size) {
    auto picture = JpxPicture::decode(data, size);
    if (!picture) return fail(picture.error());
    return picture->raster();
}

Result<JpxPicture> JpxPicture::decode(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                       0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr std::uint8_t kJ2kMarkers[4] = {0xFF, 0x4F, 0xFF, 0x51};
    const std::string prefix = "JPEG 2000 decode failed: ";
    OPJ_CODEC_FORMAT format;
    // Data beginning with the JP2 signature box is read as a JP2 file, and data beginning with the
    // codestream's opening markers as a bare codestream. Anything else fails before a decoder is
    // created.
    if (size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0) {
        format = OPJ_CODEC_JP2;
    } else if (size >= sizeof kJ2kMarkers && std::memcmp(data, kJ2kMarkers, sizeof kJ2kMarkers) == 0) {
        format = OPJ_CODEC_J2K;
    } else {
        return fail(prefix + "UnknownFormat");
    }

    JpxSession session;
    std::string error;
    session.codec = opj_create_decompress(format);
    if (session.codec == nullptr) return fail(prefix + "cannot create the decoder");
    // The handler writes into `error`, so failures can report the decoder's own first message.
    opj_set_error_handler(session.codec, keep_first_error, &error);
    opj_set_warning_handler(session.codec, ignore_message, nullptr);
    opj_set_info_handler(session.codec, ignore_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(session.codec, &parameters)) return fail(prefix + "cannot set up the decoder");

    MemorySource source{data, size, 0};
    session.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    if (session.stream == nullptr) return fail(prefix + "cannot create the stream");
    // No free function is given: the source is a local that the stream only borrows.
    opj_stream_set_user_data(session.stream, &source, nullptr);
    opj_stream_set_user_data_length(session.stream, size);
    opj_stream_set_read_function(session.stream, source_read);
    opj_stream_set_skip_function(session.stream, source_skip);
    opj_stream_set_seek_function(session.stream, source_seek);

    // The decoder's first error, when there was one, replaces the generic step description.
    auto failure = [&](const char* step) { return fail(prefix + (error.empty() ? std::string(step) : error)); };
    if (!opj_read_header(session.stream, session.codec, &session.image) || session.image == nullptr) {
        return failure("cannot read the header");
    }
    // Every tile has at least one tile-part of its own (a 12-byte SOT and a 2-byte SOD
    // marker). A header declaring more tiles than the bytes could hold would have the
    // decoder make up each missing one: seconds and hundreds of MB for a few bytes.
    if (opj_codestream_info_v2_t* info = opj_get_cstr_info(session.codec)) {
        // Computed in 64 bits, so the product of two 32-bit tile counts cannot wrap. A 1400-byte
        // input admits up to 100 tiles.
        const std::uint64_t tiles = std::uint64_t{info->tw} * info->th;
        opj_destroy_cstr_info(&info);
        if (tiles > size / 14) return fail(prefix + "the codestream declares more tiles than its data holds");
    }
    // OpenJPEG holds every component as 32-bit samples: bound that before decoding.
    std::uint64_t bytes = 0;
    for (std::uint32_t c = 0; c < session.image->numcomps; ++c) {
        const opj_image_comp_t& comp = session.image->comps[c];
        // Each component costs 4 bytes per sample once decoded.
        const auto component_bytes = checked_product({comp.w, comp.h, 4});
        // Compared with the remaining budget rather than summed first, so the total never
        // overflows.
        if (!component_bytes || *component_bytes > kDecodeAllocationLimit - bytes) {
            return fail(prefix + "Memory limit exceeded");
        }
        bytes += *component_bytes;
    }
    if (!opj_decode(session.codec, session.stream, session.image) ||
        !opj_end_decompress(session.codec, session.stream)) {
        return failure("cannot decode the image");
    }
    auto state = std::make_unique<State>();
    // Taken out of the session, so its destructor leaves the image to the picture.
    state->image = std::exchange(session.image, nullptr);
    return JpxPicture(std::move(state));
}

Result<RasterImage> decode_dct_image(const std::uint8_t* data, std::size_t size) {
    // Decoding is bounded by the same allocation limit as the other formats, and failures get a
    // JPEG prefix.
    auto image = decode_recognized_image(data, size, kDecodeAllocationLimit);
    if (!image) return fail("JPEG decode failed: " + image.error());
    return image;
}

}  // namespace zantrel::pdf
