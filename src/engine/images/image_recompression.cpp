#include "engine/images/image_recompression.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <qpdf/Pipeline.hh>

#include "common/checked_size.h"
#include "engine/document/flate_inflation.h"
#include "engine/images/filter_chain.h"
#include "engine/images/image_decoding.h"
#include "engine/images/jpeg_decoding.h"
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

GraySampling::GraySampling(std::uint64_t pixels)
    : step_(std::max<std::uint64_t>(pixels / 256, 1)), total_(pixels == 0 ? 0 : (pixels - 1) / step_ + 1) {}

std::optional<std::uint64_t> GraySampling::next() const {
    if (seen_ == total_) return std::nullopt;
    return seen_ * step_;
}

void GraySampling::take(bool near_gray) {
    ++seen_;
    if (near_gray) ++near_gray_;
}

std::optional<bool> GraySampling::verdict() const {
    if (total_ == 0) return false;
    // Gray when at least 95 % of the pixels looked at are near gray.
    const auto share = [&](std::uint64_t near) { return static_cast<float>(near) / static_cast<float>(total_); };
    if (share(near_gray_) >= 0.95f) return true;
    if (share(near_gray_ + (total_ - seen_)) < 0.95f) return false;
    return std::nullopt;
}

namespace {

bool near_gray8(const std::uint8_t* rgb) { return std::abs(rgb[0] - rgb[1]) < 6 && std::abs(rgb[1] - rgb[2]) < 6; }

bool near_gray16(const std::uint16_t* rgb) {
    return std::abs(rgb[0] - rgb[1]) <= 1280 && std::abs(rgb[1] - rgb[2]) <= 1280;
}

}  // namespace

bool is_effectively_grayscale(const RasterImage& image) {
    if (image.channels == 1) return true;
    if (image.channels != 3) return false;
    GraySampling sampling(image.pixel_count());
    for (auto at = sampling.next(); at; at = sampling.next()) {
        const std::size_t index = static_cast<std::size_t>(*at) * 3;
        sampling.take(image.bits == 16 ? near_gray16(&image.wide_samples[index]) : near_gray8(&image.samples[index]));
    }
    return *sampling.verdict();
}

// The file's own Huffman tables make a JPEG shorter than the standard ones it is
// first written with, by a third at the very most (flat pictures, whose blocks
// are little more than the shortest codes); one written this many times longer
// than the stored data would not be smaller than it.
constexpr std::uint64_t kStandardTablesLengthRatio = 3;

// Rows of a picture read as its Flate data inflates, with the encoder's rows of
// blocks (16 of the picture's rows and their colour planes), counted by sample.
constexpr std::uint64_t kStreamedRowBytes = 64;

std::uint64_t estimated_working_bytes(QPDFObjectHandle dictionary, const std::optional<ImageColorInfo>& color_info,
                                      bool whole_picture) {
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
    // Besides the stored bytes, the picture is never held whole, only: Flate samples
    // as inflated (and their copy out of a chain of filters); a progressive JPEG's
    // coefficients, 16 bits a sample (a baseline one holds a few rows); OpenJPEG's
    // 32-bit samples and the picture made of them.
    const std::uint64_t per_pixel = filter == "DCTDecode"   ? 2 * channels
                                    : filter == "JPXDecode" ? 4 * channels + decoded_channels * sample_bytes
                                                            : 2 * channels * sample_bytes;
    if (filter == "FlateDecode" && !has_filter_chain(dictionary) && !whole_picture) {
        // Flate data alone is read as it inflates: a few rows, the encoder's rows of
        // blocks and the JPEG it writes, which stops at a bound of the stored size.
        const auto rows = checked_product({width, kStreamedRowBytes * channels * sample_bytes});
        const auto written = checked_product({stored, kStandardTablesLengthRatio});
        return rows && written && *rows <= UINT64_MAX - *written ? *rows + *written : UINT64_MAX;
    }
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

constexpr std::uint64_t kReservedBytesLimit = std::uint64_t{64} << 20;

// Collects a stream's bytes in one vector, sized by /Length up front: qpdf's own
// buffer grows by copies and is copied once more when handed out.
class ByteCollector : public Pipeline {
public:
    explicit ByteCollector(std::vector<std::uint8_t>& bytes) : Pipeline("image bytes", nullptr), bytes_(bytes) {}
    void write(const unsigned char* data, std::size_t length) override {
        bytes_.insert(bytes_.end(), data, data + length);
    }
    void finish() override {}

private:
    std::vector<std::uint8_t>& bytes_;
};

std::vector<std::uint8_t> raw_stream_data(QPDFObjectHandle stream) {
    std::vector<std::uint8_t> bytes;
    QPDFObjectHandle length = stream.getDict().getKey("/Length");
    // /Length is only a hint: a wrong one costs a copy as the vector grows, and the
    // bound keeps a hostile one from reserving much.
    if (!length.isIndirect() && length.isInteger() && length.getIntValue() > 0 &&
        static_cast<std::uint64_t>(length.getIntValue()) <= kReservedBytesLimit) {
        bytes.reserve(static_cast<std::size_t>(length.getIntValue()));
    }
    ByteCollector collector(bytes);
    bool filtered = false;
    if (!stream.pipeStreamData(&collector, &filtered, 0, qpdf_dl_none))
        throw std::runtime_error("error getting raw stream data");
    return bytes;
}

}  // namespace

Result<ImageRecompressionJob> read_image_for_recompression(QPDFObjectHandle stream,
                                                           std::optional<ImageColorInfo> color_info,
                                                           const std::atomic<bool>* cancel,
                                                           std::optional<StoredLocation> location) {
    ImageRecompressionJob job;
    job.dictionary = stream.getDict();
    std::set<QPDFObjGen> seen;
    resolve_reachable(job.dictionary, seen, 0);
    job.filter = get_filter_name(job.dictionary);
    if (job.filter != "FlateDecode" && job.filter != "DCTDecode" && job.filter != "JPXDecode") {
        return fail("Unsupported filter: " + job.filter);
    }
    if (location && follows_stream_keyword(location->fd, location->offset))
        job.location = location;
    else
        job.stored = raw_stream_data(stream);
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

namespace {

// The rows of a decoded picture, top to bottom, as 8-bit gray (1 channel) or RGB (3).
class PictureRows {
public:
    virtual ~PictureRows() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual std::uint32_t channels() const = 0;
    // Row y, valid until the next call; rows are asked for from the top, each once.
    virtual Result<const std::uint8_t*> row(std::uint32_t y) = 0;
    // Whether the picture is effectively gray, where it can tell without being read
    // through; none when that is known only once every row went by.
    virtual std::optional<bool> effectively_gray() = 0;
    // Once every row was read.
    virtual Result<void> finish() { return {}; }
    // The failure of the data itself, read through where that is still to come:
    // it outranks any failure found before the rows were read.
    virtual Result<void> check_data() { return {}; }
    // Told before the first row: the layout the rows are to be encoded in, when known.
    virtual void plan(std::optional<bool> /*gray*/) {}
    // Takes the gray judgement's pixels up to row y, which was just read; a picture
    // may leave some for a later row.
    virtual void sample(GraySampling& sampling, const std::uint8_t* row, std::uint32_t y);
    // The gray samples of colour row `row`, written to `luma` unless the picture holds them.
    virtual const std::uint8_t* gray_of(const std::uint8_t* row, std::uint8_t* luma) {
        rgb8_to_luma(row, luma, width());
        return luma;
    }
};

// A picture decoded whole.
class RasterRows : public PictureRows {
public:
    explicit RasterRows(RasterImage image) : image_(std::move(image)) {
        if (!image_.is_gray8() && !image_.is_rgb8()) converted_.resize(std::size_t{image_.width} * channels());
    }
    std::uint32_t width() const override { return image_.width; }
    std::uint32_t height() const override { return image_.height; }
    std::uint32_t channels() const override { return image_.channels <= 2 ? 1 : 3; }
    Result<const std::uint8_t*> row(std::uint32_t y) override {
        const std::size_t stride = std::size_t{image_.width} * channels();
        if (converted_.empty()) return static_cast<const std::uint8_t*>(image_.samples.data() + y * stride);
        if (channels() == 1)
            gray8_row(image_, y, converted_.data());
        else
            rgb8_row(image_, y, converted_.data());
        return static_cast<const std::uint8_t*>(converted_.data());
    }
    std::optional<bool> effectively_gray() override { return is_effectively_grayscale(image_); }
    const RasterImage& image() const { return image_; }

private:
    RasterImage image_;
    std::vector<std::uint8_t> converted_;
};

// Whether the pixels the gray judgement looks at in `row` (row y) are near gray.
void sample_row(GraySampling& sampling, const std::uint8_t* row, std::uint32_t y, std::uint32_t width) {
    const std::uint64_t first = std::uint64_t{y} * width, end = first + width;
    for (auto at = sampling.next(); at && *at < end; at = sampling.next()) {
        sampling.take(near_gray8(row + (*at - first) * 3));
    }
}

void PictureRows::sample(GraySampling& sampling, const std::uint8_t* row, std::uint32_t y) {
    sample_row(sampling, row, y, width());
}

// The gray judgement of a picture whose rows can be read in any order, on the rows
// it looks at only.
std::optional<bool> judged_on_its_rows(PictureRows& picture) {
    if (picture.channels() == 1) return true;
    const std::uint32_t width = picture.width();
    GraySampling sampling(std::uint64_t{width} * picture.height());
    for (auto at = sampling.next(); at; at = sampling.next()) {
        const auto y = static_cast<std::uint32_t>(*at / width);
        auto row = picture.row(y);
        if (!row) return std::nullopt;
        sample_row(sampling, *row, y, width);
        if (auto verdict = sampling.verdict()) return verdict;
    }
    return sampling.verdict();
}

// A Flate image's samples, inflated whole: any row can be read, so the gray
// judgement reads only the rows it looks at.
class InflatedRows : public PictureRows {
public:
    explicit InflatedRows(FlateRows rows) : rows_(std::move(rows)) {}
    std::uint32_t width() const override { return rows_.width(); }
    std::uint32_t height() const override { return rows_.height(); }
    std::uint32_t channels() const override { return rows_.channels(); }
    Result<const std::uint8_t*> row(std::uint32_t y) override { return rows_.row(y); }
    std::optional<bool> effectively_gray() override { return judged_on_its_rows(*this); }

private:
    FlateRows rows_;
};

// A Flate image's samples as they inflate from the stored bytes: the rows come
// once each, so the gray judgement is made as they go by.
class StreamedFlateRows : public PictureRows {
public:
    explicit StreamedFlateRows(FlateRowReader reader) : reader_(std::move(reader)) {}
    std::uint32_t width() const override { return reader_.width(); }
    std::uint32_t height() const override { return reader_.height(); }
    std::uint32_t channels() const override { return reader_.channels(); }
    Result<const std::uint8_t*> row(std::uint32_t) override { return reader_.next_row(); }
    std::optional<bool> effectively_gray() override {
        if (channels() == 1) return true;
        return std::nullopt;
    }
    Result<void> finish() override { return reader_.finish(); }
    Result<void> check_data() override { return reader_.finish(); }

private:
    FlateRowReader reader_;
};

// A JPEG decoded as it is encoded, a row at a time. A YCbCr one that may come out
// gray is read as its Y samples, which are the gray rows, with the judgement's few
// pixels turned into RGB as the decoder would turn them.
class JpegRows : public PictureRows {
public:
    JpegRows(JpegRowDecoder decoder, const std::uint8_t* data, std::size_t size)
        : width_(decoder.width()),
          height_(decoder.height()),
          channels_(decoder.channels()),
          decoder_(std::move(decoder)),
          data_(data),
          size_(size) {}
    std::uint32_t width() const override { return width_; }
    std::uint32_t height() const override { return height_; }
    std::uint32_t channels() const override { return channels_; }
    void plan(std::optional<bool> gray) override { plan_ = gray; }
    Result<const std::uint8_t*> row(std::uint32_t y) override {
        if (y == 0 && channels_ == 3 && plan_ != false && decoder_->luma_rows_possible()) {
            if (auto chosen = read_luma_rows_if_gray(); !chosen) return fail("JPEG decode failed: " + chosen.error());
            if (first_row_) return std::exchange(first_row_, nullptr);
        }
        auto row = decoder_->next_row();
        if (!row) return fail("JPEG decode failed: " + row.error());
        return *row;
    }
    void sample(GraySampling& sampling, const std::uint8_t* row, std::uint32_t y) override {
        if (!decoder_->luma_rows()) return PictureRows::sample(sampling, row, y);
        for (auto at = sampling.next(); at && *at / width_ <= y; at = sampling.next()) {
            const auto rgb =
                decoder_->rgb_at(static_cast<std::uint32_t>(*at % width_), static_cast<std::uint32_t>(*at / width_));
            if (!rgb) return;  // its chroma comes with the next rows
            sampling.take(near_gray8(rgb->data()));
        }
    }
    const std::uint8_t* gray_of(const std::uint8_t* row, std::uint8_t* luma) override {
        return decoder_->luma_rows() ? row : PictureRows::gray_of(row, luma);
    }
    std::optional<bool> effectively_gray() override {
        if (channels_ == 1) return true;
        return std::nullopt;
    }
    Result<void> finish() override {
        if (auto finished = decoder_->finish(); !finished) return fail("JPEG decode failed: " + finished.error());
        return {};
    }

private:
    // Luma rows unless the colour layout is to be guessed and the judgement's pixels
    // of the first row are not all near gray: the guess is then colour (see
    // encode_rows), and the colour rows read so far are kept. One decoder at a time.
    Result<void> read_luma_rows_if_gray() {
        if (!plan_) {
            auto first = decoder_->next_row();
            if (!first) return fail(first.error());
            GraySampling sampling(std::uint64_t{width_} * height_);
            for (auto at = sampling.next(); at && *at < width_; at = sampling.next()) {
                if (!near_gray8(*first + *at * 3)) {
                    first_row_ = *first;
                    return {};
                }
                sampling.take(true);
            }
        }
        decoder_.reset();
        auto luma = JpegRowDecoder::open(data_, size_, kDecodeAllocationLimit, true);
        if (!luma) return fail(luma.error());
        auto first = luma->next_row();
        if (!first) return fail(first.error());
        decoder_.emplace(std::move(*luma));
        first_row_ = *first;
        return {};
    }

    std::uint32_t width_, height_, channels_;
    std::optional<JpegRowDecoder> decoder_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::optional<bool> plan_;
    const std::uint8_t* first_row_ = nullptr;
};

bool is_jpeg(const std::uint8_t* data, std::size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// Raw samples stored as Flate data alone, read as they inflate.
bool streamed(const ImageRecompressionJob& job) { return job.coding.empty() && !job.chained; }

Result<FlateRowReader> flate_rows_of(const ImageRecompressionJob& job, std::optional<std::string> refusal = {}) {
    auto pieces = std::make_shared<StoredPieces>(job.stored_pieces());
    return FlateRowReader::open([pieces] { return pieces->next(); }, job.width, job.height, job.dictionary,
                                job.color_info, std::move(refusal));
}

// The picture grows as its rows come, so that a dictionary claiming a size its
// data does not fill costs no more memory than the data.
Result<std::unique_ptr<PictureRows>> streamed_picture(const ImageRecompressionJob& job, bool whole) {
    auto reader = flate_rows_of(job);
    if (!reader) return fail(reader.error());
    if (!whole) return std::unique_ptr<PictureRows>(std::make_unique<StreamedFlateRows>(std::move(*reader)));
    const std::size_t stride = std::size_t{reader->width()} * reader->channels();
    std::vector<std::uint8_t> samples;
    for (std::uint32_t y = 0; y < reader->height(); ++y) {
        auto row = reader->next_row();
        if (!row) return fail(row.error());
        samples.insert(samples.end(), *row, *row + stride);
    }
    if (auto finished = reader->finish(); !finished) return fail(finished.error());
    RasterImage image;
    if (!make_raster_image(reader->width(), reader->height(), reader->channels(), std::move(samples), image))
        return fail("Data too short after predictor");
    return std::unique_ptr<PictureRows>(std::make_unique<RasterRows>(std::move(image)));
}

// The picture of a job, decoded whole where it must be (the other formats a DCT
// stream may hold, JPEG 2000, a picture to be resized), else a row at a time.
Result<std::unique_ptr<PictureRows>> picture_of(const ImageRecompressionJob& job, std::vector<std::uint8_t> samples,
                                                const std::uint8_t* coded, std::size_t coded_size, bool whole) {
    if (streamed(job)) return streamed_picture(job, whole);
    if (job.coding.empty()) {
        auto rows = FlateRows::from_samples(std::move(samples), job.width, job.height, job.dictionary, job.color_info);
        if (!rows) return fail(rows.error());
        if (!whole) return std::unique_ptr<PictureRows>(std::make_unique<InflatedRows>(std::move(*rows)));
        return std::unique_ptr<PictureRows>(std::make_unique<RasterRows>(std::move(*rows).take_image()));
    }
    if (job.coding == "DCTDecode" && !whole && is_jpeg(coded, coded_size)) {
        auto decoder = JpegRowDecoder::open(coded, coded_size, kDecodeAllocationLimit);
        if (!decoder) return fail("JPEG decode failed: " + decoder.error());
        return std::unique_ptr<PictureRows>(std::make_unique<JpegRows>(std::move(*decoder), coded, coded_size));
    }
    // OpenJPEG's picture, 4 bytes a sample, goes as soon as it is made into raster
    // samples, before any encoding.
    Result<RasterImage> decoded =
        job.coding == "JPXDecode" ? decode_jpx_image(coded, coded_size) : decode_dct_image(coded, coded_size);
    if (!decoded) return fail(decoded.error());
    // A JPEG has no room for transparency, and dropping it would show what it hides.
    if (decoded->channels == 2 || decoded->channels == 4) return fail("Image with an alpha channel left as it is");
    return std::unique_ptr<PictureRows>(std::make_unique<RasterRows>(std::move(*decoded)));
}

// The picture's rows encoded as a gray or a colour JPEG. Where the gray judgement
// is known only once the rows went by, the layout is guessed from the first row
// and checked as the rows go by; a wrong guess is told as soon as it is certain,
// with the layout it must be. The picture is thus never held whole for the judgement.
struct EncodedPicture {
    std::string jpeg;
    bool gray = false;
    bool guessed_wrong = false;
    // The encoding stopped at its bound: no JPEG.
    bool too_long = false;
};

// The encoding stops once the JPEG being written reaches `longest` bytes; the rows
// are still read through, for the gray judgement and the data's own failures.
Result<EncodedPicture> encode_rows(PictureRows& picture, std::optional<bool> gray, int quality, std::uint64_t longest) {
    const std::uint32_t width = picture.width(), height = picture.height();
    const bool colour_source = picture.channels() == 3;
    std::optional<GraySampling> sampling;
    if (!gray) sampling.emplace(std::uint64_t{width} * height);
    std::optional<JpegRowEncoder> encoder;
    bool too_long = false;
    std::vector<std::uint8_t> luma(colour_source ? width : 0);
    picture.plan(gray);
    for (std::uint32_t y = 0; y < height; ++y) {
        auto row = picture.row(y);
        if (!row) return fail(row.error());
        if (sampling) {
            picture.sample(*sampling, *row, y);
            const auto verdict = sampling->verdict();
            if (!gray) gray = verdict.value_or(sampling->none_coloured_yet());
            if (verdict && *verdict != *gray) return EncodedPicture{{}, *verdict, true};
            if (verdict) sampling.reset();
        }
        if (!encoder) {
            auto started = JpegRowEncoder::start(width, height, *gray || !colour_source, quality);
            if (!started) return fail(started.error());
            encoder.emplace(std::move(*started));
        }
        if (too_long) continue;
        const std::uint8_t* line = *row;
        if (colour_source && *gray) line = picture.gray_of(line, luma.data());
        if (auto written = encoder->write_row(line); !written) return fail(written.error());
        too_long = encoder->bytes_written() >= longest;
    }
    if (auto finished = picture.finish(); !finished) return fail(finished.error());
    if (too_long) return EncodedPicture{{}, *gray || !colour_source, false, true};
    auto jpeg = encoder->finish();
    if (!jpeg) return fail(jpeg.error());
    return EncodedPicture{std::move(*jpeg), *gray || !colour_source, false};
}

}  // namespace

Result<RecompressedImage> recompress_samples(const ImageRecompressionJob& job, const RecompressionSettings& settings,
                                             const std::function<void(std::uint64_t)>& decoded) {
    const std::uint64_t stored_size = job.stored_size();
    // A single DCT or JPX coding is decoded straight from the stored bytes, read
    // whole from the file where they lie there.
    std::vector<std::uint8_t> read_bytes;
    if (!job.coding.empty() && !job.chained && job.location) {
        auto bytes = job.stored_pieces().whole();
        if (!bytes) return fail("Stored data unreadable: " + bytes.error());
        read_bytes = std::move(*bytes);
    }
    const std::vector<std::uint8_t>& stored = job.location ? read_bytes : job.stored;
    const std::uint8_t* coded = job.chained ? job.unfiltered.data() : stored.data();
    const std::size_t coded_size = job.chained ? job.unfiltered.size() : stored.size();
    std::vector<std::uint8_t> samples;
    if (job.coding.empty()) {
        // Refused from the dictionary, before the samples cost their memory.
        if (job.color_info && job.width > 0 && job.height > 0 &&
            !decoded_samples_fit(job.width, job.height, *job.color_info)) {
            return fail("Memory limit exceeded");
        }
        if (const std::uint32_t bits = bits_per_component(job.dictionary); bits != 8) {
            return fail("Unsupported BPC: " + std::to_string(bits));
        }
        if (job.chained) samples = job.unfiltered;
    }
    // Data that inflates as it is read tells its own damage and emptiness, which
    // outrank what the dictionary refuses.
    if (!streamed(job) && (job.coding.empty() ? samples.empty() : coded_size == 0)) return fail("Empty stream");
    std::optional<std::string> refusal;
    if (job.width == 0 || job.height == 0)
        refusal = "No dimensions";
    else if (job.mapping_decode)
        refusal = "Unsupported /Decode array";
    if (refusal && streamed(job)) {
        auto reader = flate_rows_of(job, refusal);
        if (!reader) return fail(reader.error());
        return fail(reader->finish().error());
    }
    if (refusal) return fail(*refusal);

    const bool shrinks = shrinks_pictures(settings);
    auto picture = picture_of(job, std::move(samples), coded, coded_size, shrinks);
    if (!picture) return fail(picture.error());
    // The target follows the decoded picture: a dictionary that lies about the
    // size must not pick the size of what gets allocated.
    if (shrinks) {
        const double scale = settings.dpi / 72.0;
        const std::uint32_t new_width = scaled((*picture)->width(), scale),
                            new_height = scaled((*picture)->height(), scale);
        if (new_width > 0 && new_height > 0) {
            auto& whole = static_cast<RasterRows&>(**picture);
            *picture = std::make_unique<RasterRows>(resized(whole.image(), new_width, new_height));
        }
    }
    if (const auto* whole = dynamic_cast<const RasterRows*>(picture->get());
        decoded && whole && job.coding == "JPXDecode") {
        // What stays: the coded bytes, the picture, and a JPEG that must come out smaller.
        const RasterImage& image = whole->image();
        decoded(2 * stored_size + job.unfiltered.size() + image.samples.size() + 2 * image.wide_samples.size());
    }
    PictureRows& rows = **picture;
    // A matted mask must have its image's size.
    if (!job.matte.empty() && (rows.width() != job.width || rows.height() != job.height)) {
        return fail(kMattedMaskKept);
    }

    std::optional<bool> gray;
    if (settings.force_gray)
        gray = true;
    else if (!settings.auto_gray)
        gray = false;
    else
        gray = rows.effectively_gray();
    // With the picture's own gray or colour layout known before it is read, an
    // unmatchable matte ends the work early.
    if (gray && !job.matte.empty()) {
        if (auto matte = matte_for(job, *gray || rows.channels() == 1 ? 1 : 3); !matte) {
            if (auto data = rows.check_data(); !data) return fail(data.error());
            return fail(matte.error());
        }
    }
    const std::uint64_t longest =
        stored_size <= UINT64_MAX / kStandardTablesLengthRatio ? stored_size * kStandardTablesLengthRatio : UINT64_MAX;
    auto encoded = encode_rows(rows, gray, settings.quality, longest);
    if (encoded && encoded->guessed_wrong) {
        // Only a picture read a row at a time guesses; it is read again from the start.
        auto again = picture_of(job, {}, coded, coded_size, false);
        if (!again) return fail(again.error());
        encoded = encode_rows(**again, encoded->gray, settings.quality, longest);
    }
    if (!encoded) return fail(encoded.error());

    RecompressedImage out;
    out.turned_gray = settings.force_gray || (settings.auto_gray && encoded->gray);
    auto matte = matte_for(job, encoded->gray ? 1 : 3);
    if (!matte) return fail(matte.error());
    out.matte = std::move(*matte);
    out.width = rows.width();
    out.height = rows.height();
    out.gray_jpeg = encoded->gray;
    if (encoded->too_long || encoded->jpeg.size() >= stored_size) return fail("Recompressed image not smaller");
    out.jpeg = std::move(encoded->jpeg);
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
