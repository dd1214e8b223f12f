// Re-encoding of one image stream as a smaller JPEG.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "engine/document/stored_bytes.h"
#include "engine/images/color_space.h"
#include "engine/images/raster_image.h"

namespace zantrel::pdf {

struct RecompressionSettings {
    std::uint8_t quality = 0;
    bool force_gray = false;
    bool auto_gray = false;
    double dpi = 0;
};

// Only a resolution below 72 dpi shrinks a picture, which is then held whole.
inline bool shrinks_pictures(const RecompressionSettings& settings) { return settings.dpi < 72.0; }

// What recompression needs of one image, read from the document on the
// thread that owns it. The dictionary is only read afterwards, for the sample
// layout; every object it refers to must have been read once already, so that
// reading it again changes nothing in the document.
struct ImageRecompressionJob {
    std::string filter;
    // The stream's bytes as stored, read by whoever uses them where `location`
    // says where they lie, else copied here.
    std::optional<StoredLocation> location;
    std::vector<std::uint8_t> stored;
    // "DCTDecode" or "JPXDecode" for data of that coding, empty for raw samples.
    std::string coding;
    // With a chain of filters, the data they gave; the dictionary then holds no
    // /DecodeParms, since the predictors are undone.
    bool chained = false;
    std::vector<std::uint8_t> unfiltered;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool mapping_decode = false;
    // The entries of the /Matte of the image's soft mask (one per colour
    // component of the image); empty without one.
    std::vector<double> matte;
    QPDFObjectHandle dictionary;
    std::optional<ImageColorInfo> color_info;

    std::uint64_t stored_size() const { return location ? location->length : stored.size(); }
    StoredPieces stored_pieces() const {
        return location ? StoredPieces::in_file(*location) : StoredPieces::in_memory(stored.data(), stored.size());
    }
};

// The JPEG that is to replace an image, and the dictionary entries it needs.
struct RecompressedImage {
    std::string jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool gray_jpeg = false;
    bool turned_gray = false;
    // The soft mask's /Matte for the new colours, when it has to change with them.
    std::vector<double> matte;
};

// About the most memory that recompressing the image takes at once, from its
// dictionary: the stored bytes and, as its pictures are read and encoded a row at
// a time, Flate samples twice (as copied out of a chain of filters, or inflated
// for a picture held whole), a progressive JPEG's coefficients, or OpenJPEG's 4
// bytes a sample and the picture decoded from them. Flate data alone, unless the
// picture is held whole (to be resized), takes a few rows and the JPEG written,
// which stops at a few times the stored size. The largest value when the
// declared size does not fit in 64 bits.
std::uint64_t estimated_working_bytes(QPDFObjectHandle dictionary, const std::optional<ImageColorInfo>& color_info,
                                      bool whole_picture = false);

// The three steps of recompressing one image: only the middle one does heavy work,
// and it touches no document, so images can go through it on several threads.
// A chain of filters is undone here; `cancel`, when given, ends that early. The
// stored bytes are left where `location` says they lie when the bytes before it
// are a stream keyword's, and copied otherwise.
Result<ImageRecompressionJob> read_image_for_recompression(QPDFObjectHandle stream,
                                                           std::optional<ImageColorInfo> color_info,
                                                           const std::atomic<bool>* cancel = nullptr,
                                                           std::optional<StoredLocation> location = std::nullopt);
// `decoded`, when given, is told once a JPEG 2000 picture was decoded and OpenJPEG's
// samples are gone, with about the most memory the rest of the work takes: far
// less than the estimate above, which must cover the decoding.
Result<RecompressedImage> recompress_samples(const ImageRecompressionJob& job, const RecompressionSettings& settings,
                                             const std::function<void(std::uint64_t)>& decoded = {});
// Answers whether the image was turned gray.
bool write_recompressed_image(QPDFObjectHandle stream, RecompressedImage image);

// Whether an image's colors are (nearly) all gray, judged on at most 511 pixels.
bool is_effectively_grayscale(const RasterImage& image);

// The pixels that judgement looks at, in order, and its verdict; the verdict is
// known as soon as the pixels still to come cannot change it.
class GraySampling {
public:
    explicit GraySampling(std::uint64_t pixels);
    // The index of the next pixel to look at; none once all were seen.
    std::optional<std::uint64_t> next() const;
    void take(bool near_gray);
    // The verdict, once it is certain.
    std::optional<bool> verdict() const;
    bool none_coloured_yet() const { return near_gray_ == seen_; }

private:
    std::uint64_t step_, total_;
    std::uint64_t seen_ = 0, near_gray_ = 0;
};

}  // namespace zantrel::pdf
