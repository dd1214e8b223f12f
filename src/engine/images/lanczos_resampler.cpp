/*
 * Resizes 8-bit interleaved images in two separable passes. For each axis, a table of taps (first
 * source index, tap count and normalized Lanczos-3 weights) is built from the source and target
 * lengths. A vertical pass blends whole rows into a float buffer that keeps the source width. A
 * horizontal pass then blends that buffer and rounds and clamps into bytes. The two passes share
 * only the intermediate buffer.
 */
#include "engine/images/lanczos_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zantrel::pdf {

namespace {

constexpr double kRadius = 3.0;

// The formula sinc(x)·sinc(x/3) is 0/0 at the origin, so its limit 1 is returned there, and
// distances of 3 or more give 0.
double lanczos3(double x) {
    x = std::abs(x);
    if (x < 1e-12) return 1.0;
    if (x >= kRadius) return 0.0;
    const double px = std::numbers::pi * x;
    return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// For each output position along one axis: the first source index and the
// normalized weights of the source samples it blends.
struct AxisWeights {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> count;
    std::vector<float> weights;  // `stride` per output position
    std::size_t stride = 0;
};

AxisWeights axis_weights(std::uint32_t source, std::uint32_t target) {
    const double scale = static_cast<double>(source) / target;
    // Shrinking widens the filter so every source sample contributes.
    const double filter_scale = std::max(scale, 1.0);
    const double support = kRadius * filter_scale;
    AxisWeights axis;
    // Leaves room for every tap between floor(center - support) and ceil(center + support). For
    // example, shrinking 1000 samples to 250 gives scale 4, support 12 and 25 slots; output 0
    // (center 2) is clipped at 0 and so uses taps 0 to 13.
    axis.stride = static_cast<std::size_t>(std::ceil(support) * 2 + 1);
    axis.first.resize(target);
    axis.count.resize(target);
    axis.weights.assign(static_cast<std::size_t>(target) * axis.stride, 0.0f);
    for (std::uint32_t i = 0; i < target; ++i) {
        // Pixel centers map as (i + 0.5) · scale, so both edges line up. Clipping lo and hi to
        // 0..source keeps first + count inside the source.
        const double center = (i + 0.5) * scale;
        const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support)));
        const auto hi = static_cast<std::int64_t>(std::min<double>(source, std::ceil(center + support)));
        double total = 0.0;
        std::size_t n = 0;
        float* w = &axis.weights[static_cast<std::size_t>(i) * axis.stride];
        for (std::int64_t j = lo; j < hi && n < axis.stride; ++j, ++n) {
            const double value = lanczos3((j + 0.5 - center) / filter_scale);
            w[n] = static_cast<float>(value);
            total += value;
        }
        // Dividing by the sum makes the weights add to 1, so a flat area stays flat even where
        // clipping at an edge drops taps. A zero sum leaves the weights unscaled.
        if (total != 0.0) {
            for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<float>(w[k] / total);
        }
        axis.first[i] = static_cast<std::uint32_t>(lo);
        axis.count[i] = static_cast<std::uint32_t>(n);
    }
    return axis;
}

// The negative lobes of the Lanczos filter can push a blend below 0 or above 255 near sharp edges,
// so the sum is rounded to nearest and then clamped.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> resize_lanczos3(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                                          std::uint32_t channels, std::uint32_t new_width, std::uint32_t new_height) {
    const std::size_t row = static_cast<std::size_t>(width) * channels;

    // Vertical pass first: it touches whole rows, so it runs over memory in order.
    const AxisWeights vertical = axis_weights(height, new_height);
    // Floats between the passes mean each sample is rounded only once. The buffer starts at zero
    // because the taps add into it.
    std::vector<float> middle(row * new_height, 0.0f);
    for (std::uint32_t y = 0; y < new_height; ++y) {
        float* out = &middle[row * y];
        const float* w = &vertical.weights[static_cast<std::size_t>(y) * vertical.stride];
        for (std::uint32_t k = 0; k < vertical.count[y]; ++k) {
            const std::uint8_t* in = samples + row * (vertical.first[y] + k);
            const float weight = w[k];
            for (std::size_t x = 0; x < row; ++x) out[x] += weight * in[x];
        }
    }

    const AxisWeights horizontal = axis_weights(width, new_width);
    std::vector<std::uint8_t> result(static_cast<std::size_t>(new_width) * new_height * channels);
    for (std::uint32_t y = 0; y < new_height; ++y) {
        const float* in = &middle[row * y];
        std::uint8_t* out = &result[static_cast<std::size_t>(new_width) * channels * y];
        for (std::uint32_t x = 0; x < new_width; ++x) {
            const float* w = &horizontal.weights[static_cast<std::size_t>(x) * horizontal.stride];
            for (std::uint32_t c = 0; c < channels; ++c) {
                float sum = 0.0f;
                for (std::uint32_t k = 0; k < horizontal.count[x]; ++k) {
                    sum += w[k] * in[static_cast<std::size_t>(horizontal.first[x] + k) * channels + c];
                }
                out[static_cast<std::size_t>(x) * channels + c] = to_byte(sum);
            }
        }
    }
    return result;
}

}  // namespace zantrel::pdf
