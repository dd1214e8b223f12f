#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/fresh_process.h"

namespace zantrel::platform {
namespace {

// The process's own resident memory (not the files it maps), in MB.
double own_resident_mb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0) return std::strtod(line.c_str() + 8, nullptr) / 1024;
    return -1;
}

// Seen from outside, so the compiler keeps each allocation and its filling.
char* volatile last_picture = nullptr;

// A job's pictures: each thread decodes a few large ones one after the other.
// The first goes to a mapping of its own and raises the allocator's
// thresholds; the next ones come from the thread's arena and are freed there.
void decode_pictures() {
    constexpr std::size_t kPicture = 16u << 20;
    for (int i = 0; i < 4; ++i) {
        auto* picture = static_cast<char*>(std::malloc(kPicture));
        std::memset(picture, i + 1, kPicture);
        last_picture = picture;
        std::free(last_picture);
    }
}

// Runs in a fresh process (see below): the arena limit holds only when it is
// set before any other thread allocates.
TEST(FreeMemoryTest, DISABLED_WhatFinishedThreadsFreedGoesBack) {
    share_one_allocator_arena();
    const double before = own_resident_mb();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(decode_pictures);
    for (auto& thread : threads) thread.join();
    release_free_memory();
    const double growth = own_resident_mb() - before;
    EXPECT_LT(growth, 8.0) << "resident at rest after four threads freed 16 MB pictures";
}

// Runs one of the disabled tests here in a process of its own, whose allocator
// nothing else has set up or used yet.
void run_in_fresh_process(const std::string& test) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator holds freed blocks back on purpose";
#endif
    fixtures::expect_passes_in_fresh_process("FreeMemoryTest.DISABLED_" + test);
}

TEST(FreeMemoryTest, WhatAJobsThreadsFreedGoesBackToTheSystemAtRest) {
    run_in_fresh_process("WhatFinishedThreadsFreedGoesBack");
}

long minor_page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One JPEG 2000 photo's buffers, as a compression holds them: the decoder's three
// 32-bit planes, then the 8-bit picture made of them, each filled and freed again.
void hold_one_image() {
    constexpr std::size_t kPlane = 7u << 20, kPicture = 11u << 19;
    std::vector<char*> planes;
    for (int i = 0; i < 3; ++i) {
        planes.push_back(static_cast<char*>(std::malloc(kPlane)));
        std::memset(planes.back(), i + 1, kPlane);
    }
    auto* picture = static_cast<char*>(std::malloc(kPicture));
    std::memset(picture, 4, kPicture);
    for (char* plane : planes) {
        last_picture = plane;
        std::free(last_picture);
    }
    last_picture = picture;
    std::free(last_picture);
}

TEST(FreeMemoryTest, DISABLED_TheNextImageReusesThePagesOfTheLast) {
    share_one_allocator_arena();
    keep_freed_memory_for_reuse();
    hold_one_image();
    const long before = minor_page_faults();
    for (int i = 0; i < 3; ++i) hold_one_image();
    // 26.5 MB is some 6,800 pages; faulted in anew, each image would take them all again.
    EXPECT_LT(minor_page_faults() - before, 1000) << "pages faulted in for three more images";
}

TEST(FreeMemoryTest, ImagesOneAfterTheOtherReuseTheSamePages) {
    run_in_fresh_process("TheNextImageReusesThePagesOfTheLast");
}

}  // namespace
}  // namespace zantrel::platform
