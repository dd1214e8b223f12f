/*
 * Page rasterisation always fails with a fixed message, writing nothing and reporting no progress.
 */
#include "pdf/page_rasterisation.h"

namespace zantrel::pdf {

Result<std::uint32_t> rasterize_pages(const CompressSettings&, double, const ProgressCallback&, const std::atomic<bool>&) {
    return fail("Page rasterisation is not available");
}

}  // namespace zantrel::pdf
