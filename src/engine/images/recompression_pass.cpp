#include "engine/images/recompression_pass.h"

#include <map>
#include <optional>
#include <set>

#include "engine/images/color_space.h"
#include "engine/images/image_recompression.h"
#include "engine/ordered_work.h"

namespace zantrel::pdf {

namespace {

// Each worker works on one image at a time; more than this many would
// buy little and cost memory.
constexpr unsigned kImageWorkerLimit = 8;

// What the images being recompressed may hold together, by their estimates. A
// picture near the decoding limits takes half a gigabyte or more by itself; several
// workers must not multiply that. This much keeps three A4 colour scans at 300 dpi
// (an estimated 70 MB each) or many photos in flight at once.
constexpr std::uint64_t kImageMemoryBudget = std::uint64_t{256} << 20;

// What the JPEG 2000 pictures being decoded may hold together, by the same
// estimates. OpenJPEG holds a picture whole, 4 bytes a sample, until it is made
// into raster samples: a photo of 1600 x 1200 takes some 30 MB until then, a
// few MB after. One such photo at a time keeps ten of them near 50 MB on any
// number of cores, while the other workers encode the pictures already decoded.
// OpenJPEG's own threads could share the one decoding where cores are to spare,
// but they cost a third more processor time on eight cores (1.4 to 1.8 s for ten
// such photos).
constexpr std::uint64_t kJpxDecodingBudget = std::uint64_t{32} << 20;

bool is_direct_integer_at_least(QPDFObjectHandle dictionary, const char* key, long long minimum) {
    QPDFObjectHandle value = dictionary.getKey(key);
    return !value.isIndirect() && value.isInteger() && value.getIntValue() >= minimum;
}

bool is_candidate(QPDFObjectHandle object) {
    if (!object.isStream()) return false;
    QPDFObjectHandle dictionary = object.getDict();
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    if (subtype.isIndirect() || !subtype.isName() || subtype.getName() != "/Image") return false;
    if (!is_direct_integer_at_least(dictionary, "/BitsPerComponent", 8)) return false;
    if (!is_direct_integer_at_least(dictionary, "/Width", 4) || !is_direct_integer_at_least(dictionary, "/Height", 4)) {
        return false;
    }
    const std::string filter = get_filter_name(dictionary);
    return filter == "FlateDecode" || filter == "DCTDecode" || filter == "JPXDecode";
}

// The images that serve other images as masks, each with the number of images
// it serves. They stay as they are: a JPEG's ringing in a mask shows faint traces
// of what the mask hides.
std::map<QPDFObjGen, int> masks_of_images(const std::vector<QPDFObjectHandle>& objects) {
    std::map<QPDFObjGen, int> masks;
    for (QPDFObjectHandle object : objects) {
        try {
            if (!object.isStream() || !object.getDict().getKey("/Subtype").isNameAndEquals("/Image")) continue;
            for (const char* key : {"/SMask", "/Mask"}) {
                QPDFObjectHandle mask = object.getDict().getKey(key);
                if (mask.isIndirect() && mask.isStream()) ++masks[mask.getObjGen()];
            }
        } catch (const std::exception&) {}
    }
    return masks;
}

// A soft mask's /Matte follows the colours of its image; an image whose new
// colours change it gets a mask of its own when others share the mask, which
// keep theirs as it was.
void own_mask_for_new_matte(QPDFObjectHandle image, const RecompressedImage& recompressed,
                            const std::map<QPDFObjGen, int>& masks) {
    if (recompressed.matte.empty()) return;
    QPDFObjectHandle mask = image.getDict().getKey("/SMask");
    const auto found = masks.find(mask.getObjGen());
    if (found != masks.end() && found->second > 1) image.getDict().replaceKey("/SMask", mask.copyStream());
}

double resolution(const CompressSettings& settings) {
    if (settings.dpi != 0) return settings.dpi;
    switch (settings.preset) {
        case Preset::Maximum: return 72.0;
        case Preset::Balanced: return 150.0;
        default: return 300.0;
    }
}

std::uint8_t quality(const CompressSettings& settings) {
    return static_cast<std::uint8_t>(25 * static_cast<int>(settings.preset) + 10);
}

}  // namespace

Result<RecompressionCounts> recompress_candidates(const std::vector<QPDFObjectHandle>& objects,
                                                  const CompressSettings& settings, const ProgressPlan& plan,
                                                  const ProgressCallback& on_progress,
                                                  const std::atomic<bool>& cancel_flag,
                                                  const std::map<QPDFObjGen, StoredLocation>& stored_locations) {
    auto progress = [&](double percent, std::uint32_t current, std::uint32_t total) {
        if (on_progress) on_progress(ProgressInfo{.percent = percent, .currentImage = current, .totalImages = total});
    };
    const std::map<QPDFObjGen, int> masks = masks_of_images(objects);
    std::vector<QPDFObjectHandle> candidates;
    for (const QPDFObjectHandle& object : objects) {
        try {
            if (is_candidate(object) && !masks.contains(object.getObjGen())) candidates.push_back(object);
        } catch (const std::exception&) {}
    }
    const auto total = static_cast<std::uint32_t>(candidates.size());

    std::map<QPDFObjGen, ImageColorInfo> color_info;
    for (QPDFObjectHandle& candidate : candidates) {
        try {
            auto info = resolve_image_color_info(candidate.getDict());
            if (info) color_info.emplace(candidate.getObjGen(), std::move(*info));
        } catch (const std::exception&) {}
    }
    progress(plan.images_found(), 0, total);

    // The images are decoded and encoded on several threads; the document
    // is read and changed, and progress reported, on this one, in order.
    const RecompressionSettings recompression{quality(settings), settings.forceGrayscale, settings.autoGrayscale,
                                              resolution(settings)};
    // An image's memory is reserved before it is read (a chain of filters is
    // undone then) and given back once its work is done, the most of it as soon
    // as a JPEG 2000 picture is decoded.
    struct Job {
        std::optional<ImageRecompressionJob> image;
        MemoryBudget::Reservation memory;
        MemoryBudget::Reservation decoding;
    };
    using Output = std::optional<RecompressedImage>;
    MemoryBudget budget(kImageMemoryBudget);
    MemoryBudget decoding_budget(kJpxDecodingBudget);
    RecompressionCounts counts;
    bool cancelled = false;
    run_in_order<Job, Output>(
        candidates.size(), worker_count(kImageWorkerLimit),
        [&](std::size_t i) -> Job {
            std::optional<ImageColorInfo> info;
            if (auto found = color_info.find(candidates[i].getObjGen()); found != color_info.end())
                info = found->second;
            Job job;
            try {
                const std::uint64_t bytes =
                    estimated_working_bytes(candidates[i].getDict(), info, shrinks_pictures(recompression));
                job.memory = budget.reserve(bytes);
                if (get_filter_name(candidates[i].getDict()) == "JPXDecode")
                    job.decoding = decoding_budget.reserve(bytes);
                std::optional<StoredLocation> location;
                if (auto found = stored_locations.find(candidates[i].getObjGen()); found != stored_locations.end())
                    location = found->second;
                auto image = read_image_for_recompression(candidates[i], std::move(info), &cancel_flag, location);
                if (image) job.image = std::move(*image);
            } catch (const std::exception&) {}
            return job;
        },
        [&](Job job) -> Output {
            if (!job.image || cancel_flag.load(std::memory_order_relaxed)) return std::nullopt;
            try {
                auto image = recompress_samples(*job.image, recompression, [&job](std::uint64_t still_needed) {
                    job.decoding.keep(0);
                    job.memory.keep(still_needed);
                });
                if (image) return std::move(*image);
            } catch (const std::exception&) {}
            return std::nullopt;
        },
        [&] { return cancelled = cancel_flag.load(std::memory_order_relaxed); },
        [&](std::size_t i, Output image) {
            if (image) {
                try {
                    own_mask_for_new_matte(candidates[i], *image, masks);
                    const bool turned_gray = write_recompressed_image(candidates[i], std::move(*image));
                    ++counts.processed;
                    if (turned_gray) ++counts.converted;
                } catch (const std::exception&) {}
            }
            progress(plan.images_recompressed(counts.processed, total), counts.processed, total);
            return true;
        });
    if (cancelled) return fail("Compression cancelled");
    return counts;
}

}  // namespace zantrel::pdf
