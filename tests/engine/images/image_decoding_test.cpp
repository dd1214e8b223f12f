#include "engine/images/image_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/document/flate_inflation.h"

#include "support/image_files.h"
#include "support/pdf_builder.h"

namespace zantrel::pdf {
namespace {

using Bytes = std::string;

std::vector<std::uint8_t> bytes_of(const Bytes& text) { return {text.begin(), text.end()}; }
Bytes text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
const std::uint8_t* data_of(const Bytes& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

ImageColorInfo plain(std::uint32_t channels) { return {.channels = channels, .indexed = std::nullopt}; }
ImageColorInfo palette(std::uint32_t base, const Bytes& entries) {
    return {.channels = 1, .indexed = IndexedPalette{.palette = bytes_of(entries), .base_channels = base}};
}

struct FlateCase {
    const char* name;
    Bytes samples;
    std::uint32_t width, height;
    const char* dictionary;
    std::optional<ImageColorInfo> info;
    Bytes expected;          // decoded samples when `error` is empty
    std::uint32_t channels;  // of the decoded image
    const char* error;
};

std::vector<FlateCase> flate_cases() {
    const Bytes tiff_row("\x0A\x14\x1E\x01\x01\x01\x01\x01\x01\x01\x01\x01", 12);
    const FlateCase cases[] = {
        {"grey uses the first bytes", "\x01\x02\x03\x04\x05", 2, 2, "<< >>", plain(1), "\x01\x02\x03\x04", 1, ""},
        {"grey too short", "\x01\x02\x03", 2, 2, "<< >>", plain(1), "", 0, "Data too short after predictor"},
        {"bits absent reads as 8", "\x09\x09\x09\x09", 2, 2, "<< >>", plain(1), "\x09\x09\x09\x09", 1, ""},
        {"bits 16", "\x01\x02", 1, 1, "<< /BitsPerComponent 16 >>", plain(1), "", 0, "Unsupported BPC: 16"},
        {"no colour info first", "\x01", 1, 1, "<< /BitsPerComponent 16 >>", std::nullopt, "", 0,
         "Color info not pre-resolved"},
        {"TIFF predictor", tiff_row, 4, 1, "<< /DecodeParms << /Predictor 2 >> >>", plain(3),
         Bytes("\x0A\x14\x1E\x0B\x15\x1F\x0C\x16\x20\x0D\x17\x21", 12), 3, ""},
        {"TIFF partial row", Bytes(13, '\x01'), 4, 1, "<< /DecodeParms << /Predictor 2 >> >>", plain(3), "", 0,
         "Predictor: TIFF predictor: input 13 not divisible by row 12"},
        {"PNG Up on the first row is raw", Bytes("\x02\x05\x06\x07\x08", 5), 4, 1,
         "<< /DecodeParms << /Predictor 15 /Columns 4 >> >>", plain(1), "\x05\x06\x07\x08", 1, ""},
        {"PNG parameters in an array", Bytes("\x01\x0A\x14\x1E\x01\x02\x03", 7), 2, 1,
         "<< /DecodeParms [<< /Predictor 15 /Columns 4 >>] >>", plain(3), "\x0A\x14\x1E\x0B\x16\x21", 3, ""},
        {"PNG 12 ignores Colors and Columns", Bytes("\x01\x0A\x14\x1E\x01\x02\x03\x01\x01\x01\x00\x00\x00", 13), 4, 1,
         "<< /DecodeParms << /Predictor 12 /Colors 3 /Columns 9 >> >>", plain(3),
         Bytes("\x0A\x14\x1E\x0B\x16\x21\x0C\x17\x22\x0C\x17\x22", 12), 3, ""},
        {"Predictor 5 is PNG", Bytes("\x00\x07\x08", 3), 2, 1, "<< /DecodeParms << /Predictor 5 >> >>", plain(1),
         "\x07\x08", 1, ""},
        {"Predictor 1 is none", Bytes("\x00\x07", 2), 2, 1, "<< /DecodeParms << /Predictor 1 >> >>", plain(1),
         Bytes("\x00\x07", 2), 1, ""},
        {"DecodeParms [null] is none", Bytes("\x00\x07", 2), 2, 1, "<< /DecodeParms [null] >>", plain(1),
         Bytes("\x00\x07", 2), 1, ""},
        {"Predictor as a real is none", Bytes("\x00\x07", 2), 2, 1, "<< /DecodeParms << /Predictor 15.0 >> >>",
         plain(1), Bytes("\x00\x07", 2), 1, ""},
        {"PNG partial row", Bytes(5, '\x00'), 2, 1, "<< /DecodeParms << /Predictor 15 >> >>", plain(1), "", 0,
         "Predictor: PNG predictor 15: input 5 not divisible by stride 3"},
        {"PNG filter type 5", Bytes("\x05\x01\x02", 3), 2, 1, "<< /DecodeParms << /Predictor 15 >> >>", plain(1), "", 0,
         "Predictor: Unknown PNG filter type 5"},
        {"palette clamps indexes", Bytes("\x00\x01\x07\x01", 4), 2, 2, "<< >>",
         palette(3, Bytes("\x10\x20\x30\x40\x50\x60", 6)),
         Bytes("\x10\x20\x30\x40\x50\x60\x40\x50\x60\x40\x50\x60", 12), 3, ""},
        {"grey palette", Bytes("\x01\x00\x01\x01", 4), 2, 2, "<< >>", palette(1, "\x05\x09"), "\x09\x05\x09\x09", 1,
         ""},
        {"CMYK palette", Bytes(4, '\x00'), 2, 2, "<< >>", palette(4, Bytes(4, '\x00')), "", 0,
         "Indexed base channels 4 unsupported"},
        {"empty palette", Bytes(4, '\x00'), 2, 2, "<< >>", palette(3, ""), "", 0, "Indexed palette has no entry"},
        {"CMYK", Bytes("\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\x00\x00\x00\x80\x00\x00\x00\x80\x80\x80\x80", 20), 5, 1,
         "<< >>", plain(4), Bytes("\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\x7E\xFF\xFF\x3F\x3F\x3F", 15), 3, ""},
        {"two channels", Bytes(4, '\x00'), 2, 1, "<< >>", plain(2), "", 0, "Unsupported channels"},
        {"lying size", Bytes(16, '\x00'), 100000, 100000, "<< >>", plain(3), "", 0, "Data too short after predictor"},
        // width x height x 3 wraps around 64 bits to 11,936 bytes.
        {"size past 64 bits", Bytes(12000, '\x00'), 4294760058u, 1431724848u, "<< >>", plain(3), "", 0,
         "Data too short after predictor"},
    };
    return {std::begin(cases), std::end(cases)};
}

TEST(DecodeFlateImage, PredictorsLayoutsAndMessages) {
    for (const auto& c : flate_cases()) {
        SCOPED_TRACE(c.name);
        auto image =
            decode_flate_image(bytes_of(c.samples), c.width, c.height, QPDFObjectHandle::parse(c.dictionary), c.info);
        if (*c.error != '\0') {
            ASSERT_FALSE(image.ok());
            EXPECT_EQ(image.error(), c.error);
            continue;
        }
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->channels, c.channels);
        EXPECT_EQ(image->bits, 8u);
        EXPECT_EQ(text_of(image->samples), c.expected);
    }
}

// Sizes from a file's numbers that do not fit in 64 bits never pass for small ones.
TEST(MakeRasterImage, RefusesSizesPast64Bits) {
    RasterImage image;
    EXPECT_FALSE(make_raster_image(4294760058u, 1431724848u, 3, std::vector<std::uint8_t>(12000), image));
    EXPECT_FALSE(make_raster_image(4294967295u, 4294967295u, 1, std::vector<std::uint8_t>(64), image));
    EXPECT_TRUE(make_raster_image(2, 2, 3, std::vector<std::uint8_t>(12), image));
}

// Indexes that fill the inflation limit would triple past it once looked up in an RGB palette.
TEST(DecodeFlateImage, PaletteLookupStaysWithinTheLimit) {
    const std::uint32_t width = 16384;
    const std::uint32_t height = static_cast<std::uint32_t>(kDecodeAllocationLimit / 3 / width + 1);
    std::vector<std::uint8_t> indexes(std::size_t{width} * height);
    auto image = decode_flate_image(std::move(indexes), width, height, QPDFObjectHandle::parse("<< >>"),
                                    palette(3, Bytes("\x10\x20\x30", 3)));
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "Memory limit exceeded");
}

// Average and Paeth rows checked against a straightforward reading of the PNG rules.
TEST(DecodeFlateImage, AverageAndPaethFilters) {
    // Two rows of three gray pixels. Row 0 "Sub", row 1 "Average", row 2 "Paeth".
    const Bytes filtered(
        "\x01\x0A\x05\x05"
        "\x03\x04\x04\x04"
        "\x04\x01\x02\x03",
        12);
    auto image = decode_flate_image(bytes_of(filtered), 3, 3,
                                    QPDFObjectHandle::parse("<< /DecodeParms << /Predictor 15 >> >>"), plain(1));
    ASSERT_TRUE(image.ok()) << image.error();
    // Row 0: 10, 15, 20. Row 1: 4 + 10/2 = 9, 4 + (9+15)/2 = 16, 4 + (16+20)/2 = 22.
    // Row 2: Paeth(0, 9, 0) = 9 -> 10; Paeth(10, 16, 9) = 16 -> 18; Paeth(18, 22, 16) = 22 -> 25.
    EXPECT_EQ(text_of(image->samples), Bytes("\x0A\x0F\x14\x09\x10\x16\x0A\x12\x19", 9));
}

// Rows of samples filtered by the PNG rules, each row by the next filter type.
Bytes png_filtered(const std::vector<std::uint8_t>& raw, std::uint32_t width, std::uint32_t height,
                   std::uint32_t channels) {
    const std::uint32_t row = width * channels;
    auto paeth = [](int a, int b, int c) {
        const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    };
    Bytes filtered;
    for (std::uint32_t y = 0; y < height; ++y) {
        const int type = static_cast<int>(y % 5);
        filtered += static_cast<char>(type);
        for (std::uint32_t i = 0; i < row; ++i) {
            const int left = i >= channels ? raw[y * row + i - channels] : 0;
            const int up = y > 0 ? raw[(y - 1) * row + i] : 0;
            const int upper_left = y > 0 && i >= channels ? raw[(y - 1) * row + i - channels] : 0;
            const int predicted = type == 0   ? 0
                                  : type == 1 ? left
                                  : type == 2 ? up
                                  : type == 3 ? (left + up) / 2
                                              : paeth(left, up, upper_left);
            filtered += static_cast<char>(raw[y * row + i] - predicted);
        }
    }
    return filtered;
}

std::vector<std::uint8_t> varied_samples(std::size_t size, std::uint32_t row) {
    std::vector<std::uint8_t> raw(size);
    for (std::size_t i = 0; i < raw.size(); ++i)
        raw[i] = static_cast<std::uint8_t>((i * 97 + (i / row) * 31) ^ (i >> 2));
    return raw;
}

// Every PNG filter type on rows of 1, 3 and 4 channels, filtered here by the
// PNG rules and read back.
TEST(DecodeFlateImage, EveryPngFilterReadsBackAtEveryPixelSize) {
    for (const std::uint32_t channels : {1u, 3u, 4u}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::uint32_t width = 7, height = 10, row = width * channels;
        const std::vector<std::uint8_t> raw = varied_samples(row * height, row);
        auto image =
            decode_flate_image(bytes_of(png_filtered(raw, width, height, channels)), width, height,
                               QPDFObjectHandle::parse("<< /DecodeParms << /Predictor 15 >> >>"), plain(channels));
        ASSERT_TRUE(image.ok()) << image.error();
        std::vector<std::uint8_t> expected = raw;
        if (channels == 4) {
            expected.assign(std::size_t{width} * height * 3, 0);
            for (std::size_t i = 0; i < std::size_t{width} * height; ++i) cmyk_to_rgb(&raw[i * 4], &expected[i * 3]);
        }
        EXPECT_EQ(image->samples, expected);
    }
}

// What inflating the stored bytes whole and decoding the samples gives: the
// picture's samples, or the message.
Result<Bytes> whole_reading(const Bytes& stored, const FlateCase& c) {
    auto samples = flate_decompress(data_of(stored), stored.size());
    if (!samples) return fail("Flate decompress failed: " + samples.error());
    if (samples->empty()) return fail("Empty stream");
    auto image =
        decode_flate_image(std::move(*samples), c.width, c.height, QPDFObjectHandle::parse(c.dictionary), c.info);
    if (!image) return fail(image.error());
    return text_of(image->samples);
}

// The same read a row at a time from the stored bytes handed in `piece`-byte pieces.
Result<Bytes> row_reading(const Bytes& stored, const FlateCase& c, std::size_t piece) {
    std::size_t at = 0;
    auto reader = FlateRowReader::open(
        [&]() -> Result<std::span<const std::uint8_t>> {
            const std::size_t size = std::min(piece, stored.size() - at);
            at += size;
            return std::span<const std::uint8_t>(data_of(stored) + at - size, size);
        },
        c.width, c.height, QPDFObjectHandle::parse(c.dictionary), c.info);
    if (!reader) return fail(reader.error());
    Bytes samples;
    for (std::uint32_t y = 0; y < reader->height(); ++y) {
        auto row = reader->next_row();
        if (!row) return fail(row.error());
        samples.append(reinterpret_cast<const char*>(*row), std::size_t{reader->width()} * reader->channels());
    }
    if (auto finished = reader->finish(); !finished) return fail(finished.error());
    return samples;
}

// Stored bytes fed a few at a time give, row by row, what their whole inflation
// gives: the same samples, or the same message (damage, emptiness, a predictor's
// complaint or too little data, whichever the whole reading tells first).
TEST(FlateRowReader, ReadsWhatTheWholeInflationGives) {
    std::vector<std::pair<FlateCase, Bytes>> stored;
    for (const FlateCase& c : flate_cases()) {
        // The sizes that would take gigabytes to decode are left to the whole reading's test.
        if (std::uint64_t{c.width} * c.height <= 1000000) stored.emplace_back(c, fixtures::zlib_compress(c.samples));
    }
    const char* png = "<< /DecodeParms << /Predictor 15 >> >>";
    for (const std::uint32_t channels : {1u, 3u, 4u}) {
        const std::uint32_t width = 37, height = 23, row = width * channels;
        const Bytes filtered = png_filtered(varied_samples(row * height, row), width, height, channels);
        const Bytes deflated = fixtures::zlib_compress(filtered);
        stored.push_back({{"every PNG filter", filtered, width, height, png, plain(channels), "", 0, ""}, deflated});
        stored.push_back({{"PNG data cut short", "", width, height, png, plain(channels), "", 0, ""},
                          deflated.substr(0, deflated.size() / 2)});
        stored.push_back({{"PNG with a byte more", "", width, height, png, plain(channels), "", 0, ""},
                          fixtures::zlib_compress(filtered + '\x00')});
        stored.push_back(
            {{"PNG with a bad filter type past the rows", "", width, height - 1, png, plain(channels), "", 0, ""},
             fixtures::zlib_compress(filtered.substr(0, filtered.size() - row - 1) + '\x07' + Bytes(row, '\x00'))});
        Bytes damaged = deflated;
        damaged[damaged.size() - 2] ^= 0x55;
        stored.push_back({{"damaged data", "", width, height, png, plain(channels), "", 0, ""}, damaged});
        stored.push_back(
            {{"TIFF", "", width, height, "<< /DecodeParms << /Predictor 2 >> >>", plain(channels), "", 0, ""},
             fixtures::zlib_compress(Bytes(std::size_t{row} * height, '\x03'))});
    }
    stored.push_back({{"nothing inflated", "", 4, 4, "<< >>", plain(1), "", 0, ""}, fixtures::zlib_compress("")});
    stored.push_back({{"not zlib", "", 4, 4, "<< >>", plain(1), "", 0, ""}, "not zlib data"});
    for (const auto& [c, bytes] : stored) {
        SCOPED_TRACE(c.name);
        const auto whole = whole_reading(bytes, c);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, bytes.size()}) {
            SCOPED_TRACE(piece);
            const auto rows = row_reading(bytes, c, piece);
            ASSERT_EQ(rows.ok(), whole.ok()) << (rows.ok() ? whole.error() : rows.error());
            if (whole.ok()) {
                EXPECT_EQ(*rows, *whole);
            } else {
                EXPECT_EQ(rows.error(), whole.error());
            }
        }
    }
}

TEST(CmykToRgb, TruncatesInSinglePrecision) {
    const std::pair<Bytes, Bytes> cases[] = {
        {Bytes(4, '\0'), "\xFF\xFF\xFF"},
        {Bytes("\0\0\0\xFF", 4), Bytes(3, '\0')},
        {Bytes("\xFF\0\0\0", 4), Bytes("\0\xFF\xFF", 3)},
        {Bytes("\x80\0\0\0", 4), "\x7E\xFF\xFF"},
        {"\x80\x80\x80\x80", "\x3F\x3F\x3F"},
    };
    for (const auto& [cmyk, rgb] : cases) {
        std::uint8_t out[3];
        cmyk_to_rgb(data_of(cmyk), out);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(out), 3), rgb);
    }
}

TEST(DecodeJpxImage, LayoutsByComponentsAndPrecision) {
    struct Case {
        int components, precision;
        fixtures::Jpeg2000Kind format;
        std::uint32_t channels, bits;
        int step = 1;
    } cases[] = {
        {1, 8, fixtures::Jpeg2000Kind::Codestream, 1, 8},   {3, 8, fixtures::Jpeg2000Kind::Jp2File, 3, 8},
        {4, 8, fixtures::Jpeg2000Kind::Jp2File, 4, 8},      {2, 8, fixtures::Jpeg2000Kind::Codestream, 2, 8},
        {3, 12, fixtures::Jpeg2000Kind::Jp2File, 3, 16},    {3, 8, fixtures::Jpeg2000Kind::Codestream, 3, 8, 2},
        {1, 16, fixtures::Jpeg2000Kind::Codestream, 1, 16},
    };
    const int width = 12, height = 9;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.components) + " components, " + std::to_string(c.precision) + " bits, step " +
                     std::to_string(c.step));
        const Bytes data = fixtures::jpx_encode(width, height, c.components, c.precision, c.format, c.step);
        auto image = decode_jpx_image(data_of(data), data.size());
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->width, 12u);
        EXPECT_EQ(image->height, 9u);
        EXPECT_EQ(image->channels, c.channels);
        EXPECT_EQ(image->bits, c.bits);
        // Lossless coding: every sample comes back, scaled to the raster's depth, a
        // subsampled component's from its nearest pixel to the left and above.
        const std::int64_t top = (std::int64_t{1} << c.precision) - 1, target = c.bits == 16 ? 65535 : 255;
        for (std::uint32_t k = 0; k < c.channels; ++k) {
            const int step = k == 0 ? 1 : c.step, columns = (width + step - 1) / step;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const std::int64_t i = (y / step) * columns + x / step;
                    const std::int64_t raw = (i * (k + 3) + k * 40) % (top + 1);
                    const std::int64_t expected = (raw * target + top / 2) / top;
                    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * c.channels + k;
                    const std::int64_t got = c.bits == 16 ? image->wide_samples[at] : image->samples[at];
                    ASSERT_EQ(got, expected) << "channel " << k << " at " << x << "," << y;
                }
            }
        }
    }
}

// OpenJPEG's threads share one picture's decoding and give the same samples; a
// cut stream fails as it does on one thread.
TEST(DecodeJpxImage, RefusesWhatItCannotDecode) {
    const Bytes good = fixtures::jpx_encode(32, 32, 3, 8, fixtures::Jpeg2000Kind::Jp2File);
    const Bytes inputs[] = {"not a JPEG 2000 file", good.substr(0, 12), good.substr(0, good.size() / 3),
                            Bytes("\xFF\x4F\xFF\x51\x00\x00", 6)};
    for (const auto& input : inputs) {
        auto image = decode_jpx_image(data_of(input), input.size());
        if (image.ok()) continue;  // OpenJPEG may decode what a cut stream still holds
        EXPECT_TRUE(image.error().starts_with("JPEG 2000 decode failed: ")) << image.error();
    }
    EXPECT_FALSE(decode_jpx_image(data_of(inputs[0]), inputs[0].size()).ok());
    EXPECT_FALSE(decode_jpx_image(data_of(inputs[1]), inputs[1].size()).ok());
}

// A header may declare tens of thousands of tiles over a few bytes; the decoder
// would make up every missing one (seconds and hundreds of MB for 100 bytes).
TEST(DecodeJpxImage, RefusesMoreTilesThanItsDataCanHold) {
    Bytes stream = fixtures::jpx_encode(8, 8, 1, 8, fixtures::Jpeg2000Kind::Codestream);
    ASSERT_EQ(stream.substr(2, 2), Bytes("\xFF\x51", 2));
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) stream[at + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    // SIZ: the image grows to 4096 tiles of 8 x 8 while the data holds one.
    put32(8, 8 * 4096);
    put32(24, 8);
    put32(28, 8);
    auto image = decode_jpx_image(data_of(stream), stream.size());
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "JPEG 2000 decode failed: the codestream declares more tiles than its data holds");
}

// ---- DCT streams: the format is told by the bytes ----

TEST(DecodeDctImage, JpegInGrayAndColor) {
    const Bytes rgb = fixtures::jpeg_encode(fixtures::gradient_samples(20, 10, 3), 20, 10, 3);
    auto color = decode_dct_image(data_of(rgb), rgb.size());
    ASSERT_TRUE(color.ok()) << color.error();
    EXPECT_EQ(color->width, 20u);
    EXPECT_EQ(color->height, 10u);
    EXPECT_EQ(color->channels, 3u);

    const Bytes gray_jpeg = fixtures::jpeg_encode(fixtures::gradient_samples(8, 8, 1), 8, 8, 1);
    auto gray = decode_dct_image(data_of(gray_jpeg), gray_jpeg.size());
    ASSERT_TRUE(gray.ok()) << gray.error();
    EXPECT_EQ(gray->channels, 1u);

    for (const Bytes& broken : {rgb.substr(0, rgb.size() / 2), Bytes("plain text"), Bytes()}) {
        auto image = decode_dct_image(data_of(broken), broken.size());
        ASSERT_FALSE(image.ok());
        EXPECT_TRUE(image.error().starts_with("JPEG decode failed: ")) << image.error();
    }
}

// Lossless formats come back sample for sample.
TEST(DecodeDctImage, OtherFormatsAreToldByTheirBytes) {
    const Bytes rgb = fixtures::gradient_samples(7, 5, 3);
    const Bytes gray = fixtures::gradient_samples(7, 5, 1);
    Bytes few_colors;  // GIF holds at most 256 colors
    for (int i = 0; i < 35; ++i) few_colors += Bytes{char(i * 7), char(255 - i), char(i % 3 * 100)};
    Bytes rgba;
    for (int i = 0; i < 35; ++i) rgba += rgb.substr(i * 3, 3) + char(i);
    struct Case {
        const char* name;
        Bytes file;
        std::uint32_t channels;
        Bytes samples;
    } cases[] = {
        {"PNG RGB", fixtures::png_encode(rgb, 7, 5, 3), 3, rgb},
        {"PNG grey", fixtures::png_encode(gray, 7, 5, 1), 1, gray},
        {"PNG RGBA", fixtures::png_encode(rgba, 7, 5, 4), 4, rgba},
        {"TIFF RGB", fixtures::tiff_encode(rgb, 7, 5, 3), 3, rgb},
        {"TIFF grey", fixtures::tiff_encode(gray, 7, 5, 1), 1, gray},
        {"BMP", fixtures::bmp_encode(rgb, 7, 5), 3, rgb},
        {"GIF", fixtures::gif_encode(few_colors, 7, 5), 3, few_colors},
        {"GIF interlaced", fixtures::gif_encode(few_colors, 7, 5, true), 3, few_colors},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_dct_image(data_of(c.file), c.file.size());
        ASSERT_TRUE(image.ok()) << image.error();
        EXPECT_EQ(image->width, 7u);
        EXPECT_EQ(image->height, 5u);
        EXPECT_EQ(image->channels, c.channels);
        EXPECT_EQ(text_of(image->samples), c.samples);
        // Cut files fail cleanly (or decode what they hold) and never read past the data.
        const Bytes cut = c.file.substr(0, c.file.size() * 2 / 3);
        auto partial = decode_dct_image(data_of(cut), cut.size());
        if (!partial.ok()) {
            EXPECT_TRUE(partial.error().starts_with("JPEG decode failed: ")) << partial.error();
        }
    }
}

// A JPEG header that claims 65000 x 65000 pixels is refused before any pixel memory is taken.
TEST(DecodeDctImage, HugeDeclaredSizeStaysWithinTheLimit) {
    Bytes jpeg = fixtures::jpeg_encode(fixtures::gradient_samples(16, 16, 3), 16, 16, 3);
    const auto sof = jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, Bytes::npos);
    jpeg[sof + 5] = '\xFD';
    jpeg[sof + 6] = '\xE8';
    jpeg[sof + 7] = '\xFD';
    jpeg[sof + 8] = '\xE8';
    auto image = decode_dct_image(data_of(jpeg), jpeg.size());
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error(), "JPEG decode failed: Memory limit exceeded");

    // The same claim in the headers of the other formats.
    Bytes png = fixtures::png_encode(fixtures::gradient_samples(4, 4, 3), 4, 4, 3);
    Bytes gif = fixtures::gif_encode(Bytes(48, '\x10'), 4, 4);
    Bytes bmp = fixtures::bmp_encode(Bytes(48, '\x10'), 4, 4);
    const Bytes huge_be("\x00\x00\xFD\xE8", 4);
    png.replace(16, 4, huge_be);  // IHDR width (its CRC no longer matches, so libpng may refuse that first)
    png.replace(20, 4, huge_be);
    gif.replace(6, 4, "\xE8\xFD\xE8\xFD");
    gif.replace(gif.find('\x2C') + 5, 4, "\xE8\xFD\xE8\xFD");
    bmp.replace(18, 8, Bytes("\xE8\xFD\x00\x00\xE8\xFD\x00\x00", 8));
    for (const Bytes* file : {&png, &gif, &bmp}) {
        auto refused = decode_dct_image(data_of(*file), file->size());
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with("JPEG decode failed: ")) << refused.error();
    }
}

// stb_image fills rows the data does not hold with black: a BMP header that
// claims four million rows over a few hundred bytes must be refused at once,
// not decoded into hundreds of megabytes of nothing.
TEST(DecodeDctImage, BmpWithFewerRowsThanItsHeaderIsRefused) {
    const Bytes whole = fixtures::bmp_encode(fixtures::gradient_samples(8, 8, 3), 8, 8);
    Bytes tall = whole;
    tall.replace(22, 4, Bytes("\x08\x00\x40\x00", 4));  // 4194312 rows
    for (const Bytes& file : {tall, whole.substr(0, whole.size() - 1)}) {
        SCOPED_TRACE(file.size());
        auto refused = decode_dct_image(data_of(file), file.size());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "JPEG decode failed: the BMP data holds fewer rows than its header declares");
    }
    EXPECT_TRUE(decode_dct_image(data_of(whole), whole.size()).ok());
}

// libtiff goes on past strips the data does not hold and hands back black rows:
// 60000 rows declared over one strip of 6 must fail, not come out as an image.
TEST(DecodeDctImage, TiffWithFewerStripsThanItsHeaderIsRefused) {
    Bytes tiff = fixtures::tiff_encode(fixtures::gradient_samples(8, 6, 3), 8, 6, 3);
    ASSERT_EQ(tiff.substr(0, 4), Bytes("II*\0", 4));
    auto number = [&](std::size_t at, int size) {
        std::uint32_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(tiff[at + i]);
        return value;
    };
    const std::uint32_t directory = number(4, 4);
    bool lengthened = false;
    for (std::uint32_t entry = 0; entry < number(directory, 2); ++entry) {
        const std::size_t at = directory + 2 + entry * 12;
        if (number(at, 2) != 257) continue;                     // ImageLength
        tiff.replace(at + 8, 4, Bytes("\x60\xEA\x00\x00", 4));  // 60000, as a SHORT or a LONG
        lengthened = true;
    }
    ASSERT_TRUE(lengthened);
    auto refused = decode_dct_image(data_of(tiff), tiff.size());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("JPEG decode failed: ")) << refused.error();
}

// giflib refuses a missing or impossible LZW code size without naming an error:
// the message must still be a text, not a null string that throws.
TEST(DecodeDctImage, GifRefusedWithoutAnErrorCodeFailsWithAMessage) {
    const Bytes gif = fixtures::gif_encode(Bytes(48, '\x10'), 4, 4);
    const auto descriptor = gif.find('\x2C');
    ASSERT_NE(descriptor, Bytes::npos);
    const Bytes header = gif.substr(0, descriptor + 10);  // the image descriptor has no local color table
    for (const Bytes& file : {header, header + "\x3B", header + "\x0C"}) {
        SCOPED_TRACE(file.size());
        auto refused = decode_dct_image(data_of(file), file.size());
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with("JPEG decode failed: ")) << refused.error();
    }
}

}  // namespace
}  // namespace zantrel::pdf
