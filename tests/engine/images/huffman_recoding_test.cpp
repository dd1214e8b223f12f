#include "engine/images/huffman_recoding.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/image_files.h"

namespace zantrel::pdf {
namespace {

struct Settings {
    int width, height;
    bool gray;
    int h_sampling, v_sampling;  // of the luma, over chroma sampled once
    int quality;
};

// libjpeg's own encoder, with its standard tables or with those it computes for the image.
std::string libjpeg_file(const std::vector<std::uint8_t>& samples, const Settings& s, bool optimize) {
    const std::vector<std::pair<int, int>> sampling =
        s.gray ? std::vector<std::pair<int, int>>{{1, 1}}
               : std::vector<std::pair<int, int>>{{s.h_sampling, s.v_sampling}, {1, 1}, {1, 1}};
    return fixtures::libjpeg_encode(std::string(samples.begin(), samples.end()), s.width, s.height, s.gray ? 1 : 3,
                                    sampling, s.quality, optimize);
}

// Smooth fields with grain, or grain alone: few and many distinct symbols.
std::vector<std::uint8_t> picture(const Settings& s, int grain) {
    std::mt19937 noise(static_cast<unsigned>(s.width * 31 + s.height));
    const int channels = s.gray ? 1 : 3;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(s.width) * s.height * channels);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int smooth = grain > 128 ? 0 : x * (c + 1) + y * (3 - c);
                out[(static_cast<std::size_t>(y) * s.width + x) * channels + c] =
                    static_cast<std::uint8_t>((smooth + static_cast<int>(noise() % (grain + 1))) & 0xFF);
            }
    return out;
}

// The tables computed from the symbols of a file with the standard tables give the
// very file libjpeg's own optimisation writes, whatever the picture, its size, its
// sampling and the quality.
TEST(ComputedHuffmanTables, AreLibjpegsOwnByteForByte) {
    const Settings layouts[] = {
        {240, 160, true, 1, 1, 0}, {240, 160, false, 2, 2, 0}, {203, 77, false, 2, 2, 0},
        {203, 77, false, 1, 1, 0}, {203, 77, false, 2, 1, 0},  {1, 1, false, 2, 2, 0},
        {1, 1, true, 1, 1, 0},     {9, 600, true, 1, 1, 0},    {600, 9, false, 2, 2, 0},
    };
    for (Settings layout : layouts) {
        for (int quality : {1, 10, 35, 60, 85, 97, 100}) {
            for (int grain : {0, 24, 255}) {
                layout.quality = quality;
                SCOPED_TRACE(std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                             (layout.gray ? " gray"
                                          : " colour " + std::to_string(layout.h_sampling) + "x" +
                                                std::to_string(layout.v_sampling)) +
                             " at " + std::to_string(quality) + ", grain " + std::to_string(grain));
                const auto samples = picture(layout, grain);
                const std::string standard = libjpeg_file(samples, layout, false);
                auto computed = with_computed_huffman_tables(standard);
                ASSERT_TRUE(computed.ok()) << computed.error();
                EXPECT_EQ(*computed, libjpeg_file(samples, layout, true));
            }
        }
    }
}

// Beyond a megabyte of coded data the symbols are read twice rather than kept: the same file.
TEST(ComputedHuffmanTables, AreLibjpegsOwnForMegabytesOfCodedData) {
    const Settings layout{1400, 1000, false, 2, 2, 100};
    const auto samples = picture(layout, 255);
    const std::string standard = libjpeg_file(samples, layout, false);
    ASSERT_GT(standard.size(), std::size_t{2} << 20);
    auto computed = with_computed_huffman_tables(standard);
    ASSERT_TRUE(computed.ok()) << computed.error();
    EXPECT_EQ(*computed, libjpeg_file(samples, layout, true));
}

TEST(ComputedHuffmanTables, RefuseWhatTheEncoderDoesNotWrite) {
    const Settings layout{64, 48, false, 2, 2, 75};
    const std::string standard = libjpeg_file(picture(layout, 24), layout, false);
    const std::size_t frame = standard.find("\xFF\xC0");
    ASSERT_NE(frame, std::string::npos);
    std::string progressive = standard;
    progressive[frame + 1] = '\xC2';
    for (const std::string& other : {std::string(), std::string("\xFF\xD8"), standard.substr(0, standard.size() / 2),
                                     progressive, std::string("plain text")}) {
        auto computed = with_computed_huffman_tables(other);
        ASSERT_FALSE(computed.ok());
        EXPECT_EQ(computed.error(), "JPEG tables not computed: not a baseline JPEG of one scan");
    }
}

}  // namespace
}  // namespace zantrel::pdf
