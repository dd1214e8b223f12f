// Image files in the formats a PDF image stream may hold, made in memory from
// raw 8-bit samples (rows from the top, channels interleaved), for tests that
// need real encoder output.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zantrel::fixtures {

enum class Jpeg2000Kind { Codestream, Jp2File };

// Lossless JPEG 2000 of `components` components of `precision` bits; the
// samples are a pattern: component c of pixel i is (i * (c + 3) + c * 40) mod 2^precision.
// With `step` above 1 every component after the first is subsampled by it both
// ways (i then counts that component's own pixels).
std::string jpx_encode(int width, int height, int components, int precision, Jpeg2000Kind kind, int step = 1);

// Lossless JPEG 2000 codestream of 8-bit samples with 1 or 3 channels, in as many
// resolution levels as the picture's size allows (up to six), so that a reader can
// decode it at reduced resolutions.
std::string jpx_encode_samples(const std::string& samples, int width, int height, int channels);

// An ICC profile made by lcms: RGB (3 channels: wide primaries, gamma 1.8) or gray
// (1 channel, gamma 1.8), so that converting to sRGB moves every colour.
std::string icc_profile(int channels);

// A JPEG from libjpeg's own encoder, gray (1 channel) or YCbCr (3), each component
// sampled by its (horizontal, vertical) factors, with the standard Huffman tables
// or those computed for the image (`optimize`); the DCT is libjpeg's fast one below
// quality 96, as the engine has it.
std::string libjpeg_encode(const std::string& samples, int width, int height, int channels,
                           const std::vector<std::pair<int, int>>& sampling, int quality, bool optimize);

// 1 to 4 channels (gray, gray + alpha, RGB, RGBA).
std::string png_encode(const std::string& samples, int width, int height, int channels);
// 1 or 3 channels, uncompressed, top-down rows.
std::string tiff_encode(const std::string& samples, int width, int height, int channels);
// RGB samples, 24-bit, bottom-up rows as BMP stores them.
std::string bmp_encode(const std::string& samples, int width, int height);
// RGB samples with at most 256 distinct colors.
std::string gif_encode(const std::string& samples, int width, int height, bool interlaced = false);

}  // namespace zantrel::fixtures
