#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/ordered_work.h"
#include "platform/platform.h"
#include "support/compress_file.h"
#include "support/fresh_process.h"
#include "support/image_files.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace zantrel::pdf {
namespace {

constexpr int kWidth = 1600, kHeight = 1200;
// OpenJPEG's samples of one such picture: 4 bytes each.
constexpr double kDecoderSamplesMb = 4.0 * kWidth * kHeight * 3 / (1 << 20);

// A line of /proc/self/status, in MB.
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024;
    return -1;
}

// Runs in a fresh process (see below), set up as the engine's programs are, so
// that nothing another test left in the allocator is reused unseen.
TEST(Jpeg2000Memory, DISABLED_PeakOfThreePhotos) {
    platform::share_one_allocator_arena();
    platform::keep_freed_memory_for_reuse();
    fixtures::TempDir dir;
    {
        std::string samples(std::size_t{kWidth} * kHeight * 3, '\0');
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::size_t pixel = i / 3, x = pixel % kWidth, y = pixel / kWidth;
            samples[i] = static_cast<char>((x / 7 + y / 5 + i % 3 * 80) & 0xff);
        }
        const std::string coded = fixtures::jpx_encode_samples(samples, kWidth, kHeight, 3);
        fixtures::PdfBuilder pdf;
        for (int i = 0; i < 3; ++i) {
            fixtures::ImageSpec image;
            image.width = kWidth;
            image.height = kHeight;
            image.encoding = fixtures::Encoding::Given;
            image.data = coded;
            image.filters = {"JPXDecode"};
            pdf.add_image_page(pdf.add_image(image));
        }
        pdf.save(dir.file("in.pdf"));
    }
    platform::release_free_memory();
    // The peak from here on: writing 5 resets it to what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = status_mb("VmRSS:");
    auto result = fixtures::compress_file(dir.file("in.pdf"), dir.file("out.pdf"), Preset::Balanced);
    ASSERT_TRUE(result.ok()) << result.error();
    const double growth = status_mb("VmHWM:") - before;
    // One picture in the decoder with its raster samples, and the rest of the work:
    // some 1.4 times the decoder's samples. Two decoders at once took 2.5 times.
    EXPECT_LT(growth, 1.8 * kDecoderSamplesMb) << "MB of peak growth over three photos";
}

// JPEG 2000 pictures are decoded one at a time, however many workers there are,
// and the decoder's samples go before each is encoded.
TEST(Jpeg2000Memory, PhotosAreDecodedOneAtATime) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks back on purpose";
#endif
    if (worker_count(2) < 2) GTEST_SKIP() << "one processor: the photos go one after the other anyway";
    fixtures::expect_passes_in_fresh_process("Jpeg2000Memory.DISABLED_PeakOfThreePhotos");
}

}  // namespace
}  // namespace zantrel::pdf
