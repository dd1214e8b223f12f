#include "picture_pages.h"

#include <Annot.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <Stream.h>
#include <lcms2.h>
#include <libdeflate.h>
#include <openjpeg.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pdfium_c_api.h"

namespace pdfium_worker {

namespace {

// ---- Flate pictures, inflated in one go. Anything unusual (a damaged stream, a
// predictor other than none or PNG's, a stream inside other filters) is left to
// poppler, which then decodes it as it always does.

constexpr std::size_t kLargestInflated = std::size_t{256} << 20;
constexpr double kLargestPicturePixels = 256.0 * 1024 * 1024;

int int_entry(const Object& dictionary, const char* key, int fallback) {
    if (!dictionary.isDict()) return fallback;
    Object value = dictionary.dictLookup(key);
    return value.isInt() ? value.getInt() : fallback;
}

// PNG's row filters undone for `rows` rows of `row_bytes`, each led by its filter
// byte, packing the rows without those bytes. Done in place: a row's output lies
// before its input. False on a filter PNG does not know.
bool undo_png_filters(unsigned char* data, std::size_t rows, std::size_t row_bytes, std::size_t pixel_bytes) {
    const std::vector<unsigned char> zero(row_bytes, 0);
    const unsigned char* up = zero.data();
    const std::size_t lead = std::min(pixel_bytes, row_bytes);
    for (std::size_t y = 0; y < rows; ++y) {
        const unsigned char* in = data + y * (row_bytes + 1);
        const unsigned char filter = *in++;
        unsigned char* row = data + y * row_bytes;
        switch (filter) {
            case 0: std::memmove(row, in, row_bytes); break;
            case 1:
                std::memmove(row, in, lead);
                for (std::size_t i = lead; i < row_bytes; ++i)
                    row[i] = static_cast<unsigned char>(in[i] + row[i - pixel_bytes]);
                break;
            case 2:
                for (std::size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<unsigned char>(in[i] + up[i]);
                break;
            case 3:
                for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<unsigned char>(in[i] + (up[i] >> 1));
                for (std::size_t i = lead; i < row_bytes; ++i)
                    row[i] = static_cast<unsigned char>(in[i] + ((row[i - pixel_bytes] + up[i]) >> 1));
                break;
            case 4:
                for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<unsigned char>(in[i] + up[i]);
                for (std::size_t i = lead; i < row_bytes; ++i) {
                    const int a = row[i - pixel_bytes], b = up[i], c = up[i - pixel_bytes];
                    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                    const int guess = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                    row[i] = static_cast<unsigned char>(in[i] + guess);
                }
                break;
            default: return false;
        }
        up = row;
    }
    return true;
}

// The bytes stored in a picture's stream: in place when the stream reads from memory
// (a document read whole), else read out whole, so that a scan's compressed bytes are
// not held twice while it is decoded.
class StoredBytes {
public:
    explicit StoredBytes(std::vector<unsigned char> copy)
        : copy_(std::move(copy)), data_(copy_.data()), size_(copy_.size()) {}
    StoredBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    StoredBytes(StoredBytes&& other) noexcept
        : copy_(std::move(other.copy_)), data_(copy_.empty() ? other.data_ : copy_.data()), size_(other.size_) {}
    StoredBytes(const StoredBytes&) = delete;
    StoredBytes& operator=(const StoredBytes&) = delete;
    StoredBytes& operator=(StoredBytes&&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::vector<unsigned char> copy_;
    const unsigned char* data_;
    std::size_t size_;
};

// The buffer a memory stream reads from, which poppler keeps to the stream's own kind.
struct MemoryBuffer : BaseMemStream<const char> {
    static const char* of(const BaseMemStream<const char>& stream) { return stream.*(&MemoryBuffer::buf); }
};

// Nothing when there are too many bytes.
std::optional<StoredBytes> stored_bytes(BaseStream* raw) {
    const Goffset length = raw->getLength();
    if (length <= 0 || static_cast<std::uint64_t>(length) > kLargestInflated) return std::nullopt;
    if (auto* memory = dynamic_cast<BaseMemStream<const char>*>(raw)) {
        const Goffset start = memory->getStart();
        if (start < 0) return std::nullopt;
        return StoredBytes(reinterpret_cast<const unsigned char*>(MemoryBuffer::of(*memory)) + start,
                           static_cast<std::size_t>(length));
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    raw->reset();
    std::size_t got = 0;
    while (got < bytes.size()) {
        const int part =
            raw->doGetChars(static_cast<int>(std::min<std::size_t>(bytes.size() - got, 1 << 20)), bytes.data() + got);
        if (part <= 0) break;
        got += static_cast<std::size_t>(part);
    }
    bytes.resize(got);
    return StoredBytes(std::move(bytes));
}

// The stream under a picture's one filter of `kind`; none when there are others.
BaseStream* only_filter(Stream* stream, StreamKind kind) {
    if (stream->getKind() != kind) return nullptr;
    Stream* next = stream->getNextStream();
    BaseStream* raw = next ? next->getBaseStream() : nullptr;
    return raw && static_cast<Stream*>(raw) == next ? raw : nullptr;
}

// The bytes poppler's Flate filter would give for the picture in `stream`, or nothing.
std::optional<std::vector<unsigned char>> inflate_picture(Stream* stream, int width, int height,
                                                          const GfxImageColorMap* map) {
    BaseStream* raw = only_filter(stream, strFlate);
    if (!raw || width <= 0 || height <= 0) return std::nullopt;
    const int components = map->getNumPixelComps(), depth = map->getBits();
    const Object parameters = stream->getDict()->lookup("DecodeParms");
    if (!parameters.isNull() && !parameters.isDict()) return std::nullopt;
    const int predictor = int_entry(parameters, "Predictor", 1);
    const bool png = predictor >= 10;
    if (predictor != 1 && !png) return std::nullopt;
    // With a predictor, only rows laid out as the picture's own are taken.
    if (png && (int_entry(parameters, "Colors", 1) != components ||
                int_entry(parameters, "BitsPerComponent", 8) != depth || int_entry(parameters, "Columns", 1) != width))
        return std::nullopt;
    if (components < 1 || components > gfxColorMaxComps || depth < 1 || depth > 16 || width > (1 << 24))
        return std::nullopt;

    // Only whole pictures count; a stream that holds fewer rows goes to poppler.
    const std::size_t row_bytes = (static_cast<std::size_t>(width) * components * depth + 7) / 8;
    const std::size_t pixel_bytes = (static_cast<std::size_t>(components) * depth + 7) / 8;
    const std::size_t wanted = static_cast<std::size_t>(height) * (row_bytes + (png ? 1 : 0));
    if (wanted > kLargestInflated) return std::nullopt;

    const std::optional<StoredBytes> compressed = stored_bytes(raw);
    if (!compressed) return std::nullopt;

    // Room for some trailing bytes: they are ignored, as poppler ignores them.
    std::vector<unsigned char> filtered(wanted + (std::size_t{1} << 16));
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return std::nullopt;
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_zlib_decompress(inflater, compressed->data(), compressed->size(),
                                                                filtered.data(), filtered.size(), &produced);
    libdeflate_free_decompressor(inflater);
    if (result != LIBDEFLATE_SUCCESS || produced < wanted) return std::nullopt;
    if (png && !undo_png_filters(filtered.data(), static_cast<std::size_t>(height), row_bytes, pixel_bytes))
        return std::nullopt;
    filtered.resize(static_cast<std::size_t>(height) * row_bytes);
    return filtered;
}

// ---- JPEG pictures, decoded by libjpeg-turbo in one go and, when the picture is
// shrunk, already scaled down in the DCT domain to the smallest size that still
// holds a sample for each device pixel.

struct Decoded {
    std::vector<unsigned char> samples;  // 8 bits a component, rows packed
    int width = 0;
    int height = 0;
};

std::optional<Decoded> decode_jpeg(Stream* stream, int width, int height, const GfxImageColorMap* map, int out_width,
                                   int out_height) {
    BaseStream* raw = only_filter(stream, strDCT);
    if (!raw || map->getBits() != 8) return std::nullopt;
    // A colour transform chosen by the document is poppler's to apply.
    const Object parameters = stream->getDict()->lookup("DecodeParms");
    if (!parameters.isNull()) return std::nullopt;
    const int components = map->getNumPixelComps();
    const std::optional<StoredBytes> jpeg = stored_bytes(raw);
    if (!jpeg) return std::nullopt;
    tjhandle decoder = tjInitDecompress();
    if (!decoder) return std::nullopt;
    std::optional<Decoded> decoded;
    int jpeg_width = 0, jpeg_height = 0, subsampling = 0, space = 0;
    if (tjDecompressHeader3(decoder, jpeg->data(), jpeg->size(), &jpeg_width, &jpeg_height, &subsampling, &space) ==
            0 &&
        jpeg_width == width && jpeg_height == height) {
        int format = -1;
        if (components == 1 && space == TJCS_GRAY) format = TJPF_GRAY;
        if (components == 3 && (space == TJCS_YCbCr || space == TJCS_RGB)) format = TJPF_RGB;
        if (components == 4 && (space == TJCS_CMYK || space == TJCS_YCCK)) format = TJPF_CMYK;
        // The smallest scale that leaves at least one sample per device pixel.
        int factor_count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&factor_count);
        tjscalingfactor chosen{1, 1};
        for (int i = 0; factors && i < factor_count; ++i) {
            const tjscalingfactor f = factors[i];
            if (f.num > f.denom) continue;
            if (TJSCALED(width, f) >= out_width && TJSCALED(height, f) >= out_height &&
                TJSCALED(width, f) < TJSCALED(width, chosen))
                chosen = f;
        }
        const std::size_t bytes = static_cast<std::size_t>(TJSCALED(width, chosen)) *
                                  static_cast<std::size_t>(TJSCALED(height, chosen)) * components;
        // Larger pictures are poppler's to decode, a row at a time.
        if (format >= 0 && bytes <= kLargestInflated) {
            Decoded out;
            out.width = TJSCALED(width, chosen);
            out.height = TJSCALED(height, chosen);
            out.samples.resize(static_cast<std::size_t>(out.width) * out.height * components);
            if (tjDecompress2(decoder, jpeg->data(), jpeg->size(), out.samples.data(), out.width,
                              out.width * components, out.height, format, 0) == 0) {
                decoded = std::move(out);
            }
        }
    }
    tjDestroy(decoder);
    return decoded;
}

// ---- JPEG 2000 pictures, decoded by OpenJPEG in one go (as poppler does) and, when
// the picture is shrunk to a quarter or less, at the reduced resolution that still
// holds two samples a side for each device pixel: the finest levels are then never
// decoded. A wavelet's low band is a sharper filter than the box average the page's
// other pictures get, and its samples lie off the box's centre, so each device pixel
// is still averaged over several decoded samples. Poppler
// decodes such a picture whole as soon as it meets it, before any device sees it, so
// the page's JPEG 2000 pictures that this can take reach poppler as their stored bytes
// (`defer_jpx`), and are decoded here or handed to poppler's decoder when drawn.

// Whether poppler draws the picture `object` (a stream) through drawImage with the
// colour map its dictionary gives, whatever its filter: a JPEG 2000 picture in one
// plain colour space of 8 bits, with no mask of its own and no palette.
bool deferrable_jpx(const Object& object) {
    if (!object.isStream() || object.getStream()->getKind() != strJPX) return false;
    Stream* stream = object.getStream();
    BaseStream* raw = only_filter(stream, strJPX);
    Dict* dict = stream->getDict();
    if (!raw || !dict->lookup("Subtype").isName("Image")) return false;
    const Object bits = dict->lookup("BitsPerComponent"), space = dict->lookup("ColorSpace");
    if (!bits.isInt() || bits.getInt() != 8) return false;
    const bool named = space.isName("DeviceRGB") || space.isName("DeviceGray") || space.isName("DeviceCMYK");
    const bool icc = space.isArray() && space.arrayGetLength() == 2 && space.arrayGet(0).isName("ICCBased");
    if (!named && !icc) return false;
    for (const char* key : {"SMask", "Mask", "ImageMask", "Decode"})
        if (!dict->lookup(key).isNull()) return false;
    const Object in_data = dict->lookup("SMaskInData");
    return in_data.isNull() || (in_data.isInt() && in_data.getInt() == 0);
}

struct Bytes {
    const unsigned char* data;
    std::size_t size;
    std::size_t at = 0;
};

OPJ_SIZE_T read_bytes(void* buffer, OPJ_SIZE_T wanted, void* user) {
    auto* in = static_cast<Bytes*>(user);
    const std::size_t n = std::min<std::size_t>(wanted, in->size - in->at);
    if (n == 0) return static_cast<OPJ_SIZE_T>(-1);
    std::memcpy(buffer, in->data + in->at, n);
    in->at += n;
    return n;
}

OPJ_OFF_T skip_bytes(OPJ_OFF_T n, void* user) {
    auto* in = static_cast<Bytes*>(user);
    if (n < 0) return -1;
    const std::size_t step = std::min<std::size_t>(static_cast<std::size_t>(n), in->size - in->at);
    in->at += step;
    return static_cast<OPJ_OFF_T>(step);
}

OPJ_BOOL seek_bytes(OPJ_OFF_T n, void* user) {
    auto* in = static_cast<Bytes*>(user);
    if (n < 0 || static_cast<std::uint64_t>(n) > in->size) return OPJ_FALSE;
    in->at = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

void quiet(const char*, void*) {}

// The picture of `raw`, a JPEG 2000 picture's stored bytes.
std::optional<Decoded> decode_jpx(BaseStream* raw, int width, int height, const GfxImageColorMap* map, int out_width,
                                  int out_height) {
    if (map->getBits() != 8) return std::nullopt;
    const std::optional<StoredBytes> coded = stored_bytes(raw);
    if (!coded || coded->size() < 12) return std::nullopt;
    static constexpr unsigned char kJp2[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
    static constexpr unsigned char kJ2k[4] = {0xFF, 0x4F, 0xFF, 0x51};
    OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
    if (std::memcmp(coded->data(), kJp2, sizeof kJp2) == 0) format = OPJ_CODEC_JP2;
    if (std::memcmp(coded->data(), kJ2k, sizeof kJ2k) == 0) format = OPJ_CODEC_J2K;
    if (format == OPJ_CODEC_UNKNOWN) return std::nullopt;

    struct Session {
        opj_codec_t* codec = nullptr;
        opj_stream_t* stream = nullptr;
        opj_image_t* image = nullptr;
        ~Session() {
            if (image) opj_image_destroy(image);
            if (stream) opj_stream_destroy(stream);
            if (codec) opj_destroy_codec(codec);
        }
    } session;
    session.codec = opj_create_decompress(format);
    if (!session.codec) return std::nullopt;
    opj_set_error_handler(session.codec, quiet, nullptr);
    opj_set_warning_handler(session.codec, quiet, nullptr);
    opj_set_info_handler(session.codec, quiet, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(session.codec, &parameters)) return std::nullopt;
    Bytes source{coded->data(), coded->size()};
    session.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    if (!session.stream) return std::nullopt;
    opj_stream_set_user_data(session.stream, &source, nullptr);
    opj_stream_set_user_data_length(session.stream, coded->size());
    opj_stream_set_read_function(session.stream, read_bytes);
    opj_stream_set_skip_function(session.stream, skip_bytes);
    opj_stream_set_seek_function(session.stream, seek_bytes);
    if (!opj_read_header(session.stream, session.codec, &session.image) || !session.image) return std::nullopt;
    opj_image_t* image = session.image;
    // Only the picture's own components, all of one size, 8 unsigned bits: what poppler
    // would hand on unchanged. Extra channels (alpha) and the rest stay poppler's.
    const int components = map->getNumPixelComps();
    if (static_cast<int>(image->numcomps) != components || static_cast<std::int64_t>(image->x1) - image->x0 != width ||
        static_cast<std::int64_t>(image->y1) - image->y0 != height)
        return std::nullopt;
    for (int c = 0; c < components; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (comp.dx != 1 || comp.dy != 1 || comp.prec != 8 || comp.sgnd) return std::nullopt;
    }
    // The most levels left out that still leave two samples a side per device pixel,
    // within what every component holds.
    opj_codestream_info_v2_t* info = opj_get_cstr_info(session.codec);
    if (!info) return std::nullopt;
    const std::uint64_t tiles = std::uint64_t{info->tw} * info->th;
    OPJ_UINT32 levels = 32;
    for (int c = 0; info->m_default_tile_info.tccp_info && c < components; ++c)
        levels = std::min(levels, info->m_default_tile_info.tccp_info[c].numresolutions);
    opj_destroy_cstr_info(&info);
    // A tile takes at least 14 bytes (its SOT and SOD markers): a header that declares
    // more would have the decoder make up the missing ones.
    if (tiles == 0 || tiles > coded->size() / 14 || levels == 0 || levels == 32) return std::nullopt;
    OPJ_UINT32 reduce = 0;
    while (reduce + 1 < levels && ((width - 1) >> (reduce + 1)) + 1 >= 2 * std::int64_t{out_width} &&
           ((height - 1) >> (reduce + 1)) + 1 >= 2 * std::int64_t{out_height})
        ++reduce;
    if (reduce > 0 && !opj_set_decoded_resolution_factor(session.codec, reduce)) return std::nullopt;
    const std::size_t out_w = ((static_cast<std::size_t>(width) - 1) >> reduce) + 1;
    const std::size_t out_h = ((static_cast<std::size_t>(height) - 1) >> reduce) + 1;
    // OpenJPEG holds every sample in 32 bits.
    if (out_w * out_h * static_cast<std::size_t>(components) * 4 > kLargestInflated) return std::nullopt;
    if (!opj_decode(session.codec, session.stream, image) || !opj_end_decompress(session.codec, session.stream))
        return std::nullopt;
    Decoded out;
    out.width = static_cast<int>(image->comps[0].w);
    out.height = static_cast<int>(image->comps[0].h);
    const std::size_t pixels = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
    if (pixels == 0) return std::nullopt;
    for (int c = 0; c < components; ++c)
        if (!image->comps[c].data || image->comps[c].w != image->comps[0].w || image->comps[c].h != image->comps[0].h)
            return std::nullopt;
    out.samples.resize(pixels * static_cast<std::size_t>(components));
    for (int c = 0; c < components; ++c) {
        const OPJ_INT32* in = image->comps[c].data;
        unsigned char* to = out.samples.data() + c;
        for (std::size_t i = 0; i < pixels; ++i, to += components)
            *to = static_cast<unsigned char>(std::clamp<OPJ_INT32>(in[i], 0, 255));
    }
    return out;
}

// ---- Scaling a picture to its place on the page, one row at a time.

// Where each destination sample along one axis takes its source from. Shrinking,
// every source sample lands in exactly one destination sample and is averaged there;
// growing, each destination sample takes the source sample at its centre, which
// keeps a scan's grain as the reference rasterizer keeps it.
struct Axis {
    bool shrinking = false;
    std::vector<int> first;       // the source sample, or the first of those averaged
    std::vector<int> count;       // how many are averaged
    std::vector<unsigned> scale;  // 65536 / count, rounded: averages without a division

    // `offset` is where the picture's edge lies, in destination samples from the
    // first one drawn, and `extent` the picture's exact size in them.
    Axis(int source, int destination, double offset, double extent)
        : shrinking(destination < source), first(destination), count(destination, 1), scale(destination, 65536) {
        if (!shrinking) {
            for (int d = 0; d < destination; ++d) {
                // Rounding error must not move a centre that falls on a border.
                const double at = std::floor((d + 0.5 - offset) * source / extent + 1e-9);
                first[d] = static_cast<int>(std::clamp(at, 0.0, source - 1.0));
            }
            return;
        }
        const int step = source / destination, remainder = source % destination;
        int error = 0, at = 0;
        for (int d = 0; d < destination; ++d) {
            int span = step;
            error += remainder;
            if (error >= destination) {
                error -= destination;
                ++span;
            }
            first[d] = at;
            count[d] = span;
            scale[d] = static_cast<unsigned>((65536 + span / 2) / span);
            at += span;
        }
    }
};

// A sum of samples times 65536 / their count, back to a sample.
inline unsigned char average(unsigned sum, unsigned scale) {
    return static_cast<unsigned char>(std::min(255u, (sum * scale + 32768) >> 16));
}

// One source row of `C` samples a pixel (RGB, or one grey) scaled along `axis` into
// B, G, R order, the page's.
template <int C>
void scale_row(const Axis& axis, const unsigned char* source, unsigned char* out) {
    const int samples = static_cast<int>(axis.first.size());
    const int* first = axis.first.data();
    if (!axis.shrinking) {
        for (int d = 0; d < samples; ++d, out += 3) {
            const unsigned char* p = source + C * static_cast<std::ptrdiff_t>(first[d]);
            out[0] = p[C - 1];
            out[1] = p[C / 2];
            out[2] = p[0];
        }
        return;
    }
    const int* count = axis.count.data();
    const unsigned* scale = axis.scale.data();
    for (int d = 0; d < samples; ++d, out += 3) {
        const unsigned char* p = source + C * static_cast<std::ptrdiff_t>(first[d]);
        const int n = count[d];
        unsigned sum[C] = {};
        for (int k = 0; k < n; ++k, p += C)
            for (int c = 0; c < C; ++c) sum[c] += p[c];
        out[0] = average(sum[C - 1], scale[d]);
        out[1] = average(sum[C / 2], scale[d]);
        out[2] = average(sum[0], scale[d]);
    }
}

// ---- Pictures in an ICC-based space. Poppler converts them through lcms with the
// pipeline left unoptimised, so that every pixel evaluates the profile's curves; the
// same conversion (profiles, intent, black point compensation) with lcms's
// precalculated tables gives the same colours to within a step of rounding, many
// times faster. Two transforms a profile and intent (each keeps a cache of its last
// pixel, so each thread converts with its own), kept while the document is open.
struct IccTransform {
    cmsHTRANSFORM first = nullptr;
    cmsHTRANSFORM second = nullptr;  // for a second thread
};

class IccTransforms {
public:
    IccTransforms() = default;
    ~IccTransforms() {
        for (const Entry& entry : entries_) {
            cmsDeleteTransform(entry.transform.first);
            cmsDeleteTransform(entry.transform.second);
        }
    }
    IccTransforms(const IccTransforms&) = delete;
    IccTransforms& operator=(const IccTransforms&) = delete;

    // The transform of `map`'s samples to 8-bit RGB, or null when poppler converts them:
    // another space, samples of other than 8 bits, a /Decode of its own, a profile
    // poppler could not read.
    IccTransform for_map(GfxState* state, GfxImageColorMap* map) {
        GfxColorSpace* space = map->getColorSpace();
        if (!space || space->getMode() != csICCBased || map->getBits() != 8) return {};
        auto* icc = static_cast<GfxICCBasedColorSpace*>(space);
        const int components = icc->getNComps();
        if (components != 1 && components != 3 && components != 4) return {};
        for (int i = 0; i < components; ++i)
            if (map->getDecodeLow(i) != 0 || map->getDecodeHigh(i) != 1) return {};
        const GfxLCMSProfilePtr profile = icc->getProfile();
        GfxLCMSProfilePtr display = state->getDisplayProfile();
        if (!display) display = GfxState::sRGBProfile;
        if (!profile || !display || cmsGetColorSpace(display.get()) != cmsSigRgbData) return {};
        const int intent = state->getCmsRenderingIntent();
        // Documents often embed the same profile once a picture: the profile's bytes
        // are the key, so that its tables are precalculated once.
        cmsUInt32Number size = 0;
        if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
        std::string bytes(size, '\0');
        if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
        bytes.resize(size);
        for (const Entry& entry : entries_)
            if (entry.bytes == bytes && entry.display == display && entry.intent == intent) return entry.transform;
        // The sample layout poppler gives lcms: the profile's channels, one byte each.
        const cmsUInt32Number input = CHANNELS_SH(static_cast<cmsUInt32Number>(components)) | BYTES_SH(1);
        auto create = [&] {
            return cmsCreateTransform(profile.get(), input, display.get(), TYPE_RGB_8,
                                      static_cast<cmsUInt32Number>(intent), cmsFLAGS_BLACKPOINTCOMPENSATION);
        };
        IccTransform transform{create(), create()};
        if (!transform.first || !transform.second) {
            if (transform.first) cmsDeleteTransform(transform.first);
            if (transform.second) cmsDeleteTransform(transform.second);
            return {};
        }
        entries_.push_back({std::move(bytes), display, intent, transform});
        return transform;
    }

private:
    struct Entry {
        std::string bytes;  // the profile's
        GfxLCMSProfilePtr display;
        int intent;
        IccTransform transform;
    };
    std::vector<Entry> entries_;
};

// Source rows of a picture as 8-bit RGB, in order; converted by `transform` when
// there is one, else by the colour map. A picture of one component takes its colours
// from a table of its sample values, and one whose colours are all grey comes as one
// grey sample a pixel (`channels()`), so that it is scaled a third as often. Rows of
// 8-bit samples decoded here (`samples`, packed) are read in place, and plain RGB
// ones are their own colours.
class RgbRows {
public:
    RgbRows(Stream* stream, int width, GfxImageColorMap* map, IccTransform transform,
            const std::vector<unsigned char>* samples)
        : image_(stream, width, map->getNumPixelComps(), map->getBits()),
          stream_(stream),
          map_(map),
          transform_(transform.first),
          second_transform_(transform.second),
          width_(width),
          rgb_(static_cast<std::size_t>(width) * 3) {
        if (samples && map->getBits() == 8) {
            samples_ = samples;
            row_bytes_ = static_cast<std::size_t>(width) * static_cast<std::size_t>(map->getNumPixelComps());
        } else {
            image_.reset();
        }
        GfxColorSpace* space = map->getColorSpace();
        plain_ = !transform_ && space && space->getMode() == csDeviceRGB && map->getBits() == 8;
        for (int i = 0; plain_ && i < 3; ++i) plain_ = map->getDecodeLow(i) == 0 && map->getDecodeHigh(i) == 1;
        if (!transform_ && map->getNumPixelComps() == 1 && map->getBits() <= 8) {
            table_.emplace();
            bool grey = true;
            for (int v = 0; v < (1 << map->getBits()); ++v) {
                const unsigned char sample = static_cast<unsigned char>(v);
                GfxRGB rgb;
                map->getRGB(&sample, &rgb);
                const unsigned char colour[3] = {colToByte(rgb.r), colToByte(rgb.g), colToByte(rgb.b)};
                std::memcpy(table_->data() + 3 * v, colour, 3);
                grey = grey && colour[0] == colour[1] && colour[1] == colour[2];
            }
            channels_ = grey ? 1 : 3;
        }
    }
    ~RgbRows() {
        if (!samples_) image_.close();
    }
    RgbRows(const RgbRows&) = delete;
    RgbRows& operator=(const RgbRows&) = delete;

    int channels() const { return channels_; }

    // Whether the rows are 1-bit grey samples read from the stream, which next_bits
    // gives as they are stored, and the grey of each sample value.
    bool one_bit_grey() const {
        return !samples_ && !transform_ && table_ && channels_ == 1 && map_->getBits() == 1 &&
               map_->getNumPixelComps() == 1;
    }
    unsigned char grey(int sample) const { return (*table_)[3 * static_cast<std::size_t>(sample)]; }

    // The next row of 1-bit samples, packed (the first sample in the top bit), into the
    // `bytes` at `into`; what the stream lacks reads as 1 bits, as the image stream
    // reads it.
    void next_bits(unsigned char* into, int bytes) {
        int got = stream_->doGetChars(bytes, into);
        if (got < 0) got = 0;
        std::memset(into + got, 0xFF, static_cast<std::size_t>(bytes - got));
    }

    const unsigned char* next() {
        const unsigned char* line = nullptr;
        if (!samples_) {
            line = image_.getLine();
        } else if (transform_) {
            // Taken a batch at a time below.
        } else if (row_bytes_ * (row_ + 1) <= samples_->size()) {
            line = samples_->data() + row_bytes_ * row_++;
        }
        if (transform_ && samples_) return next_converted();
        if (!line) {
            std::fill(rgb_.begin(), rgb_.end(), 0);
            return rgb_.data();
        }
        if (plain_) return line;
        if (table_) {
            const unsigned char* table = table_->data();
            if (channels_ == 1) {
                for (int x = 0; x < width_; ++x) rgb_[x] = table[3 * line[x]];
            } else {
                for (int x = 0; x < width_; ++x)
                    std::memcpy(&rgb_[3 * static_cast<std::size_t>(x)], table + 3 * line[x], 3);
            }
        } else if (transform_) {
            cmsDoTransform(transform_, line, rgb_.data(), static_cast<cmsUInt32Number>(width_));
        } else if (map_->useRGBLine()) {
            map_->getRGBLine(const_cast<unsigned char*>(line), rgb_.data(), width_);
        } else {
            const int components = map_->getNumPixelComps();
            for (int x = 0; x < width_; ++x) {
                GfxRGB rgb;
                map_->getRGB(line + static_cast<std::ptrdiff_t>(x) * components, &rgb);
                rgb_[3 * x] = colToByte(rgb.r);
                rgb_[3 * x + 1] = colToByte(rgb.g);
                rgb_[3 * x + 2] = colToByte(rgb.b);
            }
        }
        return rgb_.data();
    }

private:
    static constexpr std::size_t kBatchRows = 64;

    // The next row of decoded samples through the ICC transform. Profiles cost the most
    // per pixel of any colour space, and the page's other work (its JPEG) takes little
    // of a second processor, so a batch of rows is converted in two halves side by side.
    const unsigned char* next_converted() {
        const std::size_t out_bytes = static_cast<std::size_t>(width_) * 3;
        if (batch_at_ == batch_rows_) {
            const std::size_t left =
                row_bytes_ == 0 ? 0 : samples_->size() / row_bytes_ - std::min(row_, samples_->size() / row_bytes_);
            batch_rows_ = std::min(kBatchRows, left);
            batch_at_ = 0;
            if (batch_rows_ == 0) {
                std::fill(rgb_.begin(), rgb_.end(), 0);
                return rgb_.data();
            }
            batch_.resize(kBatchRows * out_bytes);
            const unsigned char* in = samples_->data() + row_bytes_ * row_;
            auto convert = [&](cmsHTRANSFORM transform, std::size_t first, std::size_t rows) {
                cmsDoTransform(transform, in + row_bytes_ * first, batch_.data() + out_bytes * first,
                               static_cast<cmsUInt32Number>(rows * static_cast<std::size_t>(width_)));
            };
            const std::size_t half = batch_rows_ / 2;
            std::optional<std::thread> helper;
            if (half > 0) {
                try {
                    helper.emplace(convert, second_transform_, 0, half);
                } catch (const std::system_error&) {
                    convert(second_transform_, 0, half);  // no thread to be had: one after the other
                }
            }
            convert(transform_, half, batch_rows_ - half);
            if (helper) helper->join();
            row_ += batch_rows_;
        }
        return batch_.data() + out_bytes * batch_at_++;
    }

    ImageStream image_;
    Stream* stream_;
    GfxImageColorMap* map_;
    cmsHTRANSFORM transform_;
    cmsHTRANSFORM second_transform_;
    int width_;
    std::vector<unsigned char> rgb_;
    std::optional<std::array<unsigned char, 3 * 256>> table_;  // by sample value
    int channels_ = 3;
    const std::vector<unsigned char>* samples_ = nullptr;
    std::size_t row_bytes_ = 0;
    std::size_t row_ = 0;               // the next one of `samples_`
    std::vector<unsigned char> batch_;  // rows converted ahead
    std::size_t batch_rows_ = 0;
    std::size_t batch_at_ = 0;
    bool plain_ = false;
};

// The device pixels a picture covers, and its exact edges there.
struct Place {
    int x0, y0, x1, y1;
    double left, top, width, height;
};

// Sums of `rows` source rows (`C` samples a pixel, one sum per sample) averaged along
// `axis` into B, G, R order. `reciprocals` holds 2^32 / (samples averaged) for each
// destination sample, so that no division is made per pixel.
template <int C>
void average_rows(const Axis& axis, const std::uint32_t* sums, const std::vector<std::uint64_t>& reciprocals,
                  unsigned char* out) {
    const int samples = static_cast<int>(axis.first.size());
    for (int d = 0; d < samples; ++d, out += 3) {
        const std::uint32_t* p = sums + C * static_cast<std::ptrdiff_t>(axis.first[d]);
        const int n = axis.shrinking ? axis.count[d] : 1;
        std::uint64_t sum[C] = {};
        for (int k = 0; k < n; ++k, p += C)
            for (int c = 0; c < C; ++c) sum[c] += p[c];
        const std::uint64_t scale = reciprocals[d], half = std::uint64_t{1} << 31;
        auto value = [&](std::uint64_t total) {
            return static_cast<unsigned char>(std::min<std::uint64_t>(255, (total * scale + half) >> 32));
        };
        out[0] = value(sum[C - 1]);
        out[1] = value(sum[C / 2]);
        out[2] = value(sum[0]);
    }
}

// Puts one scaled row (B, G, R) of the picture at row `y` of `place`, opaque.
void put_row(const std::vector<unsigned char>& scaled, int y, const Place& place, SplashBitmap* bitmap) {
    unsigned char* out = bitmap->getDataPtr() + static_cast<std::ptrdiff_t>(place.y0 + y) * bitmap->getRowSize() +
                         static_cast<std::ptrdiff_t>(place.x0) * 3;
    std::memcpy(out, scaled.data(), scaled.size());
    if (unsigned char* alpha = bitmap->getAlphaPtr())
        std::memset(alpha + static_cast<std::ptrdiff_t>(place.y0 + y) * bitmap->getWidth() + place.x0, 255,
                    static_cast<std::size_t>(place.x1 - place.x0));
}

// Writes the picture's rows, scaled to `place`, into the page bitmap. Shrinking
// rows are summed first (a loop that vectorizes), then averaged across once.
template <int C>
void draw_scaled(RgbRows& rows, int width, int height, const Place& place, SplashBitmap* bitmap) {
    const int out_width = place.x1 - place.x0, out_height = place.y1 - place.y0;
    const Axis across(width, out_width, place.left - place.x0, place.width);
    const Axis down(height, out_height, place.top - place.y0, place.height);
    std::vector<unsigned char> scaled(static_cast<std::size_t>(out_width) * 3);
    std::vector<std::uint32_t> sums(down.shrinking ? static_cast<std::size_t>(width) * C : 0);
    // Per count of rows summed (a shrinking axis has at most two): the reciprocals.
    std::vector<std::pair<int, std::vector<std::uint64_t>>> reciprocals;
    auto reciprocals_for = [&](int n) -> const std::vector<std::uint64_t>& {
        for (const auto& [count, table] : reciprocals)
            if (count == n) return table;
        std::vector<std::uint64_t> table(static_cast<std::size_t>(out_width));
        for (int d = 0; d < out_width; ++d) {
            const std::uint64_t samples = static_cast<std::uint64_t>(across.shrinking ? across.count[d] : 1) * n;
            table[d] = ((std::uint64_t{1} << 32) + samples / 2) / samples;
        }
        reciprocals.emplace_back(n, std::move(table));
        return reciprocals.back().second;
    };
    int next_row = 0;  // of the source
    for (int y = 0; y < out_height; ++y) {
        if (down.shrinking) {
            std::fill(sums.begin(), sums.end(), 0u);
            const int n = down.count[y];
            for (int k = 0; k < n; ++k) {
                const unsigned char* row = rows.next();
                for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += row[i];
            }
            next_row += n;
            average_rows<C>(across, sums.data(), reciprocals_for(n), scaled.data());
        } else if (y == 0 || down.first[y] != down.first[y - 1]) {
            // A repeated source row keeps its scaled copy.
            for (; next_row < down.first[y]; ++next_row) rows.next();
            scale_row<C>(across, rows.next(), scaled.data());
            ++next_row;
        }
        put_row(scaled, y, place, bitmap);
    }
}

// Adds to each device pixel of `axis` the 1 bits of its span of one packed row (padded
// by 8 bytes), read through a 64-bit window.
__attribute__((always_inline)) inline void count_ones(const Axis& axis, const unsigned char* row, std::uint16_t* ones) {
    const int samples = static_cast<int>(axis.first.size());
    for (int d = 0; d < samples; ++d) {
        const int first = axis.first[d];
        std::uint64_t window = 0;
        std::memcpy(&window, row + (first >> 3), 8);
        window = (__builtin_bswap64(window) << (first & 7)) >> (64 - axis.count[d]);
        ones[d] = static_cast<std::uint16_t>(ones[d] + __builtin_popcountll(window));
    }
}
// The processor's own instruction, where it has one: the C library's count is a loop.
__attribute__((target("popcnt"))) void count_ones_popcnt(const Axis& axis, const unsigned char* row,
                                                         std::uint16_t* ones) {
    count_ones(axis, row, ones);
}

// A 1-bit grey picture shrunk on both axes, as draw_scaled<1> draws it (the same
// sums and rounding), from its packed rows: each device pixel counts the 1 bits of
// its box with a population count instead of unpacking, looking up and adding every
// sample; a 300 DPI scan has eight million of them. False, having read nothing, for a
// picture grown on an axis or shrunk by more than a 64-bit window holds.
bool draw_bits(RgbRows& rows, int width, int height, const Place& place, SplashBitmap* bitmap) {
    const int out_width = place.x1 - place.x0, out_height = place.y1 - place.y0;
    const Axis across(width, out_width, place.left - place.x0, place.width);
    const Axis down(height, out_height, place.top - place.y0, place.height);
    constexpr int kWidestSpan = 57;  // with up to 7 bits before it in the first byte
    // Past this many rows a pixel the general path's sums serve as well.
    constexpr int kTallestSpan = 1024;
    if (!across.shrinking || !down.shrinking ||
        *std::max_element(across.count.begin(), across.count.end()) > kWidestSpan ||
        *std::max_element(down.count.begin(), down.count.end()) > kTallestSpan)
        return false;
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    const int row_bytes = (width + 7) / 8;
    std::vector<unsigned char> row(static_cast<std::size_t>(row_bytes) + 8, 0);
    std::vector<std::uint16_t> ones(static_cast<std::size_t>(out_width));
    std::vector<unsigned char> scaled(static_cast<std::size_t>(out_width) * 3);
    const std::uint64_t dark = rows.grey(0), light = rows.grey(1);
    // A box's grey by its count of 1 bits, per count of samples in a box: spans take
    // two lengths on each axis, so there are at most four.
    std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> by_ones;
    auto greys_of = [&](std::uint64_t samples) -> const unsigned char* {
        for (const auto& [count, greys] : by_ones)
            if (count == samples) return greys.data();
        const std::uint64_t scale = ((std::uint64_t{1} << 32) + samples / 2) / samples, half = std::uint64_t{1} << 31;
        std::vector<unsigned char> greys;
        for (std::uint64_t k = 0; k <= samples; ++k) {
            const std::uint64_t total = k * light + (samples - k) * dark;
            greys.push_back(static_cast<unsigned char>(std::min<std::uint64_t>(255, (total * scale + half) >> 32)));
        }
        by_ones.emplace_back(samples, std::move(greys));
        return by_ones.back().second.data();
    };
    // Per count of rows summed (at most two): each device pixel's table.
    std::vector<std::pair<int, std::vector<const unsigned char*>>> tables;
    auto tables_for = [&](int n) -> const std::vector<const unsigned char*>& {
        for (const auto& [count, table] : tables)
            if (count == n) return table;
        std::vector<const unsigned char*> table(static_cast<std::size_t>(out_width));
        for (int d = 0; d < out_width; ++d)
            table[d] = greys_of(static_cast<std::uint64_t>(across.count[d]) * static_cast<std::uint64_t>(n));
        tables.emplace_back(n, std::move(table));
        return tables.back().second;
    };
    for (int y = 0; y < out_height; ++y) {
        std::fill(ones.begin(), ones.end(), std::uint16_t{0});
        const int n = down.count[y];
        for (int k = 0; k < n; ++k) {
            rows.next_bits(row.data(), row_bytes);
            if (popcnt)
                count_ones_popcnt(across, row.data(), ones.data());
            else
                count_ones(across, row.data(), ones.data());
        }
        const std::vector<const unsigned char*>& table = tables_for(n);
        for (int d = 0; d < out_width; ++d) {
            const unsigned char value = table[d][ones[d]];
            scaled[3 * static_cast<std::size_t>(d)] = scaled[3 * static_cast<std::size_t>(d) + 1] =
                scaled[3 * static_cast<std::size_t>(d) + 2] = value;
        }
        put_row(scaled, y, place, bitmap);
    }
    return true;
}

// As poppler-glib chooses annotations for printing.
bool print_annotation(Annot* annotation, void* data) {
    const bool markup = data != nullptr;
    if (annotation->getFlags() & Annot::flagHidden) return false;
    if (annotation->getType() == Annot::typeWidget) return true;
    return markup && (annotation->getFlags() & Annot::flagPrint);
}

}  // namespace

// Splash, with the pictures it can take drawn as above.
struct PicturePages::Device : SplashOutputDev {
    Device(SplashColorPtr paper) : SplashOutputDev(splashModeBGR8, 4, false, paper) {}

    void drawImage(GfxState* state, Object* ref, Stream* stream, int width, int height, GfxImageColorMap* map,
                   bool interpolate, const int* mask_colors, bool inline_image) override {
        Place place{};
        const bool ours = !mask_colors && !inline_image && !interpolate && fits(state, map, width, height, place);
        // Flate pictures are inflated here for Splash too; a JPEG decoded here may be
        // smaller than its picture, which only our own scaling can take.
        std::optional<Decoded> decoded;
        std::unique_ptr<Stream> whole;
        if (deferred(stream)) {
            if (ours)
                decoded =
                    decode_jpx(stream->getBaseStream(), width, height, map, place.x1 - place.x0, place.y1 - place.y0);
            if (!decoded) stream = decodable(stream, whole);
        } else if (!inline_image) {
            if (auto plain = inflate_picture(stream, width, height, map))
                decoded = Decoded{std::move(*plain), width, height};
            else if (ours)
                decoded = decode_jpeg(stream, width, height, map, place.x1 - place.x0, place.y1 - place.y0);
        }
        std::optional<MemStream> memory;
        Stream* source = stream;
        if (decoded) {
            memory.emplace(reinterpret_cast<const char*>(decoded->samples.data()), 0,
                           static_cast<Goffset>(decoded->samples.size()),
                           Object(new Dict(stream->getDict()->getXRef())));
            source = &*memory;
        }
        if (!ours) {
            SplashOutputDev::drawImage(state, ref, source, width, height, map, interpolate, mask_colors, inline_image);
            return;
        }
        const int source_width = decoded ? decoded->width : width, source_height = decoded ? decoded->height : height;
        RgbRows rows(source, source_width, map, transforms_.for_map(state, map), decoded ? &decoded->samples : nullptr);
        if (rows.one_bit_grey() && draw_bits(rows, source_width, source_height, place, getBitmap())) return;
        if (rows.channels() == 1)
            draw_scaled<1>(rows, source_width, source_height, place, getBitmap());
        else
            draw_scaled<3>(rows, source_width, source_height, place, getBitmap());
    }

    // A deferred JPEG 2000 picture drawn with another as its mask, or as another's
    // mask, is poppler's to decode.
    void drawMaskedImage(GfxState* state, Object* ref, Stream* stream, int width, int height, GfxImageColorMap* map,
                         bool interpolate, Stream* mask, int mask_width, int mask_height, bool mask_invert,
                         bool mask_interpolate) override {
        std::unique_ptr<Stream> whole_picture, whole_mask;
        SplashOutputDev::drawMaskedImage(state, ref, decodable(stream, whole_picture), width, height, map, interpolate,
                                         decodable(mask, whole_mask), mask_width, mask_height, mask_invert,
                                         mask_interpolate);
    }
    void drawSoftMaskedImage(GfxState* state, Object* ref, Stream* stream, int width, int height, GfxImageColorMap* map,
                             bool interpolate, Stream* mask, int mask_width, int mask_height,
                             GfxImageColorMap* mask_map, bool mask_interpolate) override {
        std::unique_ptr<Stream> whole_picture, whole_mask;
        SplashOutputDev::drawSoftMaskedImage(state, ref, decodable(stream, whole_picture), width, height, map,
                                             interpolate, decodable(mask, whole_mask), mask_width, mask_height,
                                             mask_map, mask_interpolate);
    }

    bool deferred(Stream* stream) const {
        return std::find(deferred_jpx.begin(), deferred_jpx.end(), stream) != deferred_jpx.end();
    }
    // `stream`, or poppler's decoder over it when it is a deferred picture.
    Stream* decodable(Stream* stream, std::unique_ptr<Stream>& whole) const {
        if (!stream || !deferred(stream)) return stream;
        whole.reset(stream->getBaseStream()->copy()->addFilters(stream->getDict()));
        return whole.get();
    }

    // The stored bytes of the JPEG 2000 pictures poppler was given undecoded.
    std::vector<Stream*> deferred_jpx;

    // An upright picture painted opaque, wholly inside the clip. Pictures that ask to
    // be interpolated are Splash's.
    bool fits(GfxState* state, GfxImageColorMap* map, int width, int height, Place& place) {
        Splash* splash = getSplash();
        SplashBitmap* bitmap = getBitmap();
        if (!splash || !bitmap || bitmap->getMode() != splashModeBGR8) return false;
        if (splash->getSoftMask() || splash->getInNonIsolatedGroup()) return false;
        if (state->getFillOpacity() < 1 || state->getBlendMode() != gfxBlendNormal) return false;
        Function** transfer = state->getTransfer();
        for (int i = 0; i < 4; ++i)
            if (transfer[i]) return false;
        const int bits = map->getBits();
        if (width <= 0 || height <= 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8)) return false;
        const double* m = state->getCTM();
        if (m[1] != 0 || m[2] != 0 || !(m[0] > 0) || !(m[3] < 0)) return false;
        const double left = std::round(m[4]), right = std::round(m[4] + m[0]);
        const double top = std::round(m[5] + m[3]), bottom = std::round(m[5]);
        if (!(left >= 0 && top >= 0 && right <= bitmap->getWidth() && bottom <= bitmap->getHeight())) return false;
        place = Place{static_cast<int>(left),
                      static_cast<int>(top),
                      static_cast<int>(right),
                      static_cast<int>(bottom),
                      m[4],
                      m[5] + m[3],
                      m[0],
                      -m[3]};
        if (place.x1 <= place.x0 || place.y1 <= place.y0) return false;
        // A clip of paths, or a rectangle that cuts into the picture, is Splash's to apply.
        SplashClip* clip = splash->getClip();
        return clip->getNumPaths() == 0 && place.x0 >= clip->getXMinI() && place.x1 - 1 <= clip->getXMaxI() &&
               place.y0 >= clip->getYMinI() && place.y1 - 1 <= clip->getYMaxI();
    }

    IccTransforms transforms_;
};

PicturePages::PicturePages(GBytes* bytes, const char* password) : bytes_(g_bytes_ref(bytes)) {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes_, &size));
    std::optional<GooString> given;
    if (password) given.emplace(password);
    auto document =
        std::make_unique<PDFDoc>(new MemStream(data, 0, static_cast<Goffset>(size), Object(objNull)), given, given);
    if (!document->isOk()) return;
    document_ = std::move(document);
    SplashColor paper = {255, 255, 255};
    device_ = std::make_unique<Device>(paper);
    device_->setFontAntialias(true);
    device_->setVectorAntialias(true);
    device_->startDoc(document_.get());
}

PicturePages::~PicturePages() {
    device_.reset();
    document_.reset();
    g_bytes_unref(bytes_);
}

bool PicturePages::takes(int index, const RenderTarget& target) {
    const int bpp = fpdf_bitmap_bytes_per_pixel(target.format);
    if (!document_ || !target.cleared_white || bpp != 4 || target.rotate % 4 != 0 || target.start_x != 0 ||
        target.start_y != 0 || target.size_x != target.width || target.size_y != target.height)
        return false;
    if (index < 0 || index >= document_->getNumPages()) return false;
    Page* page = document_->getPage(index + 1);
    Dict* resources = page ? page->getResourceDict() : nullptr;
    if (!resources) return false;
    const Object objects = resources->lookup("XObject");
    if (!objects.isDict()) return false;
    // A picture with fewer pixels is grown onto the page, which cairo does faster
    // than a Splash page with its clear and copy.
    const double wanted = static_cast<double>(target.width) * target.height / 4;
    bool large = false;
    for (int i = 0; i < objects.dictGetLength(); ++i) {
        const Object object = objects.dictGetVal(i);
        if (!object.isStream()) continue;
        Dict* dictionary = object.streamGetDict();
        if (!dictionary->lookup("Subtype").isName("Image")) continue;
        const Object width = dictionary->lookup("Width"), height = dictionary->lookup("Height");
        if (!width.isInt() || !height.isInt()) continue;
        const double pixels = static_cast<double>(width.getInt()) * height.getInt();
        // A picture beyond any real scan is left to the cairo path, whose limits end
        // the page as a failure rather than draw it blank.
        if (pixels > kLargestPicturePixels) return false;
        large = large || pixels >= wanted;
    }
    return large;
}

void PicturePages::defer_jpx(Page* page) {
    Dict* resources = page->getResourceDict();
    if (!resources) return;
    const Object objects = resources->lookup("XObject");
    if (!objects.isDict()) return;
    XRef* xref = document_->getXRef();
    for (int i = 0; i < objects.dictGetLength(); ++i) {
        const Object& reference = objects.dictGetValNF(i);
        if (!reference.isRef()) continue;
        const Object object = reference.fetch(xref);
        if (!deferrable_jpx(object)) continue;
        BaseStream* raw = object.getStream()->getBaseStream();
        Object bytes(raw->makeSubStream(raw->getStart(), true, raw->getLength(),
                                        Object(object.getStream()->getDict()->copy(xref))));
        device_->deferred_jpx.push_back(bytes.getStream());
        xref->setModifiedObject(&bytes, reference.getRef());
    }
}

bool PicturePages::render(int index, const RenderTarget& target, int fd) {
    Page* page = document_->getPage(index + 1);
    if (!page) return false;
    // Only quarter turns turn a page: poppler, as PDFium, draws a page upright whose
    // /Rotate is anything else.
    const int rotate = page->getRotate();
    const bool sideways = rotate == 90 || rotate == 270;
    const double width_points = sideways ? page->getCropHeight() : page->getCropWidth();
    const double height_points = sideways ? page->getCropWidth() : page->getCropHeight();
    if (!(width_points > 0) || !(height_points > 0)) return false;
    const double h_dpi = target.width * 72.0 / width_points, v_dpi = target.height * 72.0 / height_points;
    defer_jpx(page);
    void* markup = (target.flags & FPDF_ANNOT) ? this : nullptr;
    document_->displayPageSlice(device_.get(), index + 1, h_dpi, v_dpi, 0, false, true, true, 0, 0, target.width,
                                target.height, nullptr, nullptr, print_annotation, markup);
    SplashBitmap* bitmap = device_->getBitmap();
    if (!bitmap || bitmap->getMode() != splashModeBGR8 || bitmap->getWidth() < target.width ||
        bitmap->getHeight() < target.height)
        return false;
    // Rows are converted a batch at a time and written in one call where they lie
    // back to back; the padding of other rows is left as it was.
    const std::size_t row_bytes = static_cast<std::size_t>(target.width) * 4;
    const bool packed = static_cast<std::size_t>(target.stride) == row_bytes;
    const int batch = packed ? std::max(1, static_cast<int>((std::size_t{1} << 20) / row_bytes)) : 1;
    std::vector<unsigned char> rows(row_bytes * static_cast<std::size_t>(batch));
    for (int top = 0; top < target.height; top += batch) {
        const int count = std::min(batch, target.height - top);
        for (int k = 0; k < count; ++k) {
            const unsigned char* in =
                bitmap->getDataPtr() + static_cast<std::ptrdiff_t>(top + k) * bitmap->getRowSize();
            unsigned char* out = rows.data() + row_bytes * static_cast<std::size_t>(k);
            for (int x = 0; x < target.width; ++x, in += 3, out += 4) {
                const std::uint32_t pixel = 0xFF000000u | static_cast<std::uint32_t>(in[0]) |
                                            static_cast<std::uint32_t>(in[1]) << 8 |
                                            static_cast<std::uint32_t>(in[2]) << 16;
                std::memcpy(out, &pixel, 4);
            }
        }
        const unsigned char* data = rows.data();
        std::size_t left = row_bytes * static_cast<std::size_t>(count);
        auto at = static_cast<off_t>(top) * target.stride;
        while (left > 0) {
            const ssize_t written = ::pwrite(fd, data, left, at);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            data += written;
            left -= static_cast<std::size_t>(written);
            at += written;
        }
    }
    return true;
}

}  // namespace pdfium_worker
