// How one compression shares the progress scale of 0 to 100 among its stages.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/records.h"

namespace zantrel::pdf {

using ProgressCallback = std::function<void(const ProgressInfo&)>;

// The preset's own work runs from 0 to `preset_span`; the recognition stage,
// when there is one, from there to 100.
struct ProgressPlan {
    double preset_span = 100.0;
    // The recognition stage's part of the scale, as a fraction of 100.
    double recognition_share = 0.0;

    // The image presets: a twentieth for finding the images, the rest for
    // recompressing them, advanced by each image replaced.
    double images_found() const;
    double images_recompressed(std::uint32_t replaced, std::uint32_t candidates) const;
    // The recognition stage after `finished` of its `pages`.
    double recognition(double finished, double pages) const;
};

ProgressPlan plan_progress(bool recognition);

}  // namespace zantrel::pdf
