#include "engine/progress_plan.h"

namespace zantrel::pdf {

// Each figure is computed in this order exactly: the page shows what it gets.
double ProgressPlan::images_found() const { return 5.0 * preset_span / 100.0; }

double ProgressPlan::images_recompressed(std::uint32_t replaced, std::uint32_t candidates) const {
    return ((static_cast<double>(replaced) / candidates) * 95.0 + 5.0) * preset_span / 100.0;
}

double ProgressPlan::recognition(double finished, double pages) const {
    return preset_span + (finished / pages) * 100.0 * recognition_share;
}

ProgressPlan plan_progress(bool recognition) {
    if (recognition) return ProgressPlan{.preset_span = 70.0, .recognition_share = 0.3};
    return ProgressPlan{};
}

}  // namespace zantrel::pdf
