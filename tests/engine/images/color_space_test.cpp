/*
 * Tests that image colour spaces resolve to a channel count or to an Indexed palette with its base
 * channels, along with their exact error messages, that the first filter name is read from a
 * stream dictionary, and that flate_decompress behaves on whole, truncated, corrupted and
 * oversized data. The fixture first adds indirect objects to one PdfBuilder. Case texts then name
 * those objects as {name}, which expand() swaps for the object's reference text.
 * image_dictionary() parses the result against the builder's QPDF, so references resolve to the
 * objects added in SetUp, and unknown numbers such as 99 0 R stay unresolved.
 */
#include "engine/images/color_space.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cctype>
#include <map>
#include <string>

#include "engine/document/flate_inflation.h"
#include "support/expect_message.h"
#include "support/pdf_builder.h"

namespace zantrel::pdf {
namespace {

using fixtures::expect_message;
using fixtures::PdfBuilder;

// Indirect objects that the color-space texts below refer to by {name}.
class ColorSpaceTest : public ::testing::Test {
protected:
    // Every object is added before any case text is parsed, so each {name} already has a reference
    // to stand for. The profiles cover several shapes: a bare dictionary, a stream with /N 2 or /N
    // 3, a stream with no /N, a stream whose /N is a reference, and a plain integer.
    void SetUp() override {
        refs_["icc1dict"] = pdf_.add_object("<< /N 1 >>");
        refs_["icc2"] = pdf_.add_stream("<< /N 2 >>", "profile");
        refs_["icc3"] = pdf_.add_stream("<< /N 3 >>", "profile");
        refs_["icc_noN"] = pdf_.add_stream("<< /Alternate /DeviceRGB >>", "profile");
        refs_["icc_refN"] = pdf_.add_stream("<< /N 7 0 R >>", "profile");
        refs_["icc_int"] = pdf_.add_object("5");
        refs_["rgb_array"] = pdf_.add_object("[/CalRGB << /WhitePoint [1 1 1] >>]");
        // 768 bytes is (255 + 1) entries times 3 channels, the exact palette size for hival 255
        // over the three-channel ICC profile.
        std::string palette(768, '\x10');
        refs_["lookup_flate"] = pdf_.add_stream("<< /Filter /FlateDecode >>", fixtures::zlib_compress(palette));
        // The hex-encoded lookup lets a test show that only some lookup filters are accepted: its
        // case expects a refusal that names ASCIIHexDecode.
        refs_["lookup_hex"] = pdf_.add_stream("<< /Filter /ASCIIHexDecode >>", "00ff00>");
        refs_["lookup_plain"] = pdf_.add_stream("<< >>", std::string("\x01\x02\x03", 3));
        refs_["lookup_string"] = pdf_.add_object("<0A0B0C>");
        refs_["lookup_int"] = pdf_.add_object("12");
        // Data that is not zlib makes the palette case fail with a message starting "zlib: ".
        refs_["lookup_broken"] = pdf_.add_stream("<< /Filter /FlateDecode >>", "not zlib data");
    }

    // Each "{name}" in the text is replaced by the unparsed handle, which for these indirect
    // objects is reference text like "N G R". The search restarts from the beginning after each
    // replacement, which ends because that reference text contains no braces.
    std::string expand(std::string text) {
        for (auto& [name, object] : refs_) {
            const std::string key = "{" + name + "}";
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
                text.replace(at, key.size(), object.unparse());
            }
        }
        return text;
    }

    // The parse is done against the builder's QPDF, so references in the case text resolve to the
    // fixture's objects instead of being parsed with no document.
    QPDFObjectHandle image_dictionary(const std::string& color_space) {
        return QPDFObjectHandle::parse(&pdf_.qpdf(), "<< /Subtype /Image /ColorSpace " + expand(color_space) + " >>");
    }

    PdfBuilder pdf_;
    // Keyed by the placeholder name; the handles are indirect objects of pdf_.
    std::map<std::string, QPDFObjectHandle> refs_;
};

struct ChannelCase {
    std::string color_space;
    // expect_message treats an expectation ending in ": " as a prefix, because the text after it
    // comes from the library that failed to resolve.
    std::string expected;  // channel count, or the message (a prefix when it ends in ": ")
};

TEST_F(ColorSpaceTest, ChannelCountsAndMessages) {
    const ChannelCase cases[] = {
        {"/G", "1"},
        {"/DeviceGray", "1"},
        {"/RGB", "3"},
        {"/DeviceRGB", "3"},
        {"/CMYK", "4"},
        {"/DeviceCMYK", "4"},
        {"/Indexed", "Unsupported colour space (Name): Indexed"},
        {"/devicergb", "Unsupported colour space (Name): devicergb"},
        {"/Bad#FF", "Unsupported colour space (Name): Bad\xEF\xBF\xBD"},
        {"[/CalGray << >>]", "1"},
        {"[/CalRGB << >>]", "3"},
        {"[/Lab << >>]", "3"},
        {"[/Indexed /DeviceRGB 0 <000000>]", "1"},
        {"[/DeviceRGB]", "Unknown colour space family: DeviceRGB"},
        {"[/Separation /Spot /DeviceCMYK 0 0 R]", "Separation colour space not supported"},
        {"[/DeviceN [/A /B] /DeviceCMYK 0 0 R]", "DeviceN colour space not supported"},
        {"[/Pattern /DeviceRGB]", "Pattern colour space not supported"},
        {"[]", "ColorSpace array has no family name"},
        {"[5 /DeviceRGB]", "ColorSpace array has no family name"},
        {"[/ICCBased]", "ICCBased missing profile reference"},
        {"[/ICCBased << /N 3 >>]", "ICCBased profile is not a reference"},
        {"[/ICCBased {icc2}]", "ICC profile has unusual /N=2"},
        {"[/ICCBased {icc3}]", "3"},
        {"[/ICCBased {icc1dict}]", "1"},
        {"[/ICCBased {icc_noN}]", "ICC profile has no /N"},
        {"[/ICCBased {icc_refN}]", "ICC profile has no /N"},
        {"[/ICCBased {icc_int}]", "ICC profile is not a stream"},
        {"[/ICCBased 99 0 R]", "ICC profile ref (99, 0) unresolved: "},
        {"{rgb_array}", "3"},
        {"98 0 R", "ColorSpace ref (98, 0) unresolved: "},
        {"5", "ColorSpace is neither Name nor Array nor Reference"},
        {"(DeviceRGB)", "ColorSpace is neither Name nor Array nor Reference"},
    };
    // Each colour space is checked through both entry points, and their two answers must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color_space);
        auto channels = resolve_image_channels(image_dictionary(c.color_space));
        // A case expects success exactly when its expectation starts with a digit, because every
        // message starts with a letter.
        if (std::isdigit(static_cast<unsigned char>(c.expected[0]))) {
            ASSERT_TRUE(channels.ok()) << channels.error();
            EXPECT_EQ(std::to_string(*channels), c.expected);
        } else {
            ASSERT_FALSE(channels.ok());
            expect_message(channels.error(), c.expected);
        }
        // The object form answers exactly as the dictionary form.
        auto from_object = resolve_image_channels_from_object(image_dictionary(c.color_space).getKey("/ColorSpace"));
        // Parsing a fresh dictionary gives the object form its own handle, not one already used by
        // the first call.
        EXPECT_EQ(from_object.ok(), channels.ok());
        EXPECT_EQ(from_object.ok() ? std::to_string(*from_object) : from_object.error(),
                  channels.ok() ? std::to_string(*channels) : channels.error());
    }
    // The dictionary is parsed without a QPDF and has no /ColorSpace key at all.
    EXPECT_EQ(resolve_image_channels(QPDFObjectHandle::parse("<< /Width 4 >>")).error(), "ColorSpace missing");
}

struct PaletteCase {
    std::string color_space;
    std::string expected_error;  // empty: resolves
    // base_channels and palette are only compared when expected_error is empty.
    std::uint32_t base_channels = 0;
    std::string palette;
};

// The palette keeps exactly (hival + 1) × base channels bytes. For example, hival 1 over DeviceRGB
// needs 6 bytes, so the extra "0102" in the second case is dropped, and the five bytes of the
// third case fail as "have 5, need 6".
TEST_F(ColorSpaceTest, IndexedPalettesAndTheirMessages) {
    const PaletteCase cases[] = {
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", "", 3, std::string("\0\0\0\xFF\xFF\xFF", 6)},
        {"[/Indexed /DeviceRGB 1 <000000FFFFFF0102>]", "", 3, std::string("\0\0\0\xFF\xFF\xFF", 6)},
        {"[/Indexed /DeviceRGB 1 <000000FFFF>]", "Indexed palette too short: have 5, need 6", 0, ""},
        {"[/Indexed /DeviceCMYK 0 <00000000>]", "", 4, std::string(4, '\0')},
        {"[/Indexed [/ICCBased {icc3}] 255 {lookup_flate}]", "", 3, std::string(768, '\x10')},
        {"[/Indexed [/ICCBased {icc3}] 255 {lookup_hex}]",
         "Indexed lookup stream uses unsupported filter ASCIIHexDecode", 0, ""},
        {"[/Indexed /DeviceGray 2 {lookup_plain}]", "", 1, "\x01\x02\x03"},
        {"[/Indexed /DeviceRGB 0 {lookup_string}]", "", 3, "\x0A\x0B\x0C"},
        {"[/Indexed /DeviceGray 0 {lookup_int}]", "Indexed lookup is neither string nor stream", 0, ""},
        {"[/Indexed /DeviceGray 0 97 0 R]", "Indexed lookup ref (97, 0): ", 0, ""},
        {"[/Indexed /DeviceGray 0 12]", "Indexed lookup has unexpected type", 0, ""},
        {"[/Indexed /DeviceGray 0 {lookup_broken}]", "zlib: ", 0, ""},
        {"[/Indexed [/Indexed /DeviceRGB 0 <000000>] 1 <0102>]", "", 1, "\x01\x02"},
        {"[/Indexed /Pattern 0 <00>]", "Unsupported colour space (Name): Pattern", 0, ""},
        {"[/Indexed]", "Indexed: missing base", 0, ""},
        {"[/Indexed /DeviceRGB]", "Indexed: missing hival", 0, ""},
        {"[/Indexed /DeviceRGB /Two <00>]", "Indexed: missing hival", 0, ""},
        {"[/Indexed /DeviceRGB 0]", "Indexed: missing lookup", 0, ""},
        {"[/Indexed /DeviceRGB -1 <>]", "", 3, ""},
        {"[/Indexed /DeviceRGB -5 <00>]", "Indexed palette too short: have 1, need 0", 0, ""},
        {"[/Indexed /DeviceRGB 9223372036854775807 <00>]",
         "Indexed palette too short: have 1, need 9223372036854775807", 0, ""},
        {"[]", "ColorSpace array missing family", 0, ""},
        {"96 0 R", "ColorSpace ref (96, 0): ", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color_space);
        auto info = resolve_image_color_info(image_dictionary(c.color_space));
        if (c.expected_error.empty()) {
            ASSERT_TRUE(info.ok()) << info.error();
            // An indexed image always has one channel, because each sample is a palette index; the
            // colour depth lives in base_channels.
            EXPECT_EQ(info->channels, 1u);
            ASSERT_TRUE(info->indexed.has_value());
            EXPECT_EQ(info->indexed->base_channels, c.base_channels);
            // The palette is compared as raw bytes, so NUL and high bytes count.
            EXPECT_EQ(std::string(info->indexed->palette.begin(), info->indexed->palette.end()), c.palette);
        } else {
            ASSERT_FALSE(info.ok());
            expect_message(info.error(), c.expected_error);
        }
    }
}

TEST_F(ColorSpaceTest, PlainSpacesGiveNoPalette) {
    // ICCBased and the CalRGB array reached through a reference resolve without a palette, just
    // like a device name.
    for (const char* space : {"/DeviceCMYK", "[/ICCBased {icc3}]", "{rgb_array}"}) {
        auto info = resolve_image_color_info(image_dictionary(space));
        ASSERT_TRUE(info.ok()) << space;
        EXPECT_FALSE(info->indexed.has_value());
    }
    // resolve_image_color_info passes on the channel resolver's ICC message unchanged.
    EXPECT_EQ(resolve_image_color_info(image_dictionary("[/ICCBased {icc2}]")).error(), "ICC profile has unusual /N=2");
    EXPECT_EQ(resolve_image_color_info(QPDFObjectHandle::parse("<< >>")).error(), "ColorSpace missing");
}

// Only the first entry of /Filter counts. A nested array's first name is used, and an empty array,
// a string or a missing key gives an empty name.
TEST(FilterName, FirstFilterOfTheChain) {
    const std::pair<const char*, const char*> cases[] = {
        {"<< /Filter /FlateDecode >>", "FlateDecode"},
        {"<< /Filter [/FlateDecode /DCTDecode] >>", "FlateDecode"},
        {"<< /Filter [[/DCTDecode] /FlateDecode] >>", "DCTDecode"},
        {"<< /Filter [] >>", ""},
        {"<< /Filter (FlateDecode) >>", ""},
        {"<< /Length 3 >>", ""},
    };
    for (const auto& [dictionary, expected] : cases) {
        EXPECT_EQ(get_filter_name(QPDFObjectHandle::parse(dictionary)), expected) << dictionary;
    }
    // A filter name stored as an indirect object is not followed, so the result is empty.
    PdfBuilder pdf;
    auto name = pdf.add_object("/FlateDecode");
    auto dictionary = QPDFObjectHandle::parse(&pdf.qpdf(), "<< /Filter " + name.unparse() + " >>");
    EXPECT_EQ(get_filter_name(dictionary), "");
}

TEST(FlateDecompress, WholeTruncatedAndBrokenData) {
    std::string text;
    // Each number is i·7919 mod 1000 (for example, i = 2 gives "838"), which makes varied text
    // that still compresses.
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 1000);
    const std::string packed = fixtures::zlib_compress(text);
    auto as_bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };

    auto whole = flate_decompress(as_bytes(packed), packed.size());
    ASSERT_TRUE(whole.ok());
    EXPECT_EQ(std::string(whole->begin(), whole->end()), text);

    // Input cut in half is not an error: the bytes inflated before the cut are returned, and they
    // must be a prefix of the text.
    auto cut = flate_decompress(as_bytes(packed), packed.size() / 2);
    ASSERT_TRUE(cut.ok()) << cut.error();
    EXPECT_GT(cut->size(), 0u);
    EXPECT_LT(cut->size(), text.size());
    EXPECT_EQ(std::string(cut->begin(), cut->end()), text.substr(0, cut->size()));

    // Dropping the two-byte zlib header leaves raw deflate data, which the zlib-wrapped decoder
    // refuses.
    const std::string raw_deflate = packed.substr(2);
    auto headless = flate_decompress(as_bytes(raw_deflate), raw_deflate.size());
    ASSERT_FALSE(headless.ok());
    EXPECT_TRUE(headless.error().starts_with("zlib: ")) << headless.error();

    // A null pointer with zero length inflates to an empty result.
    EXPECT_TRUE(flate_decompress(nullptr, 0).ok());
}

// The size an image's dictionary announces only picks the way of inflating: whatever
// it says, and whatever state the data is in, the outcome is the streaming one.
TEST(FlateDecompress, AnnouncedSizeNeverChangesTheOutcome) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 1000);
    const std::string packed = fixtures::zlib_compress(text);
    std::string bad_check = packed;
    // Flipping the low bit of the last byte corrupts the Adler-32 trailer of the zlib stream.
    bad_check.back() = static_cast<char>(bad_check.back() ^ 1);
    const struct {
        const char* name;
        std::string data;
    } inputs[] = {{"whole", packed},
                  {"cut short", packed.substr(0, packed.size() / 2)},
                  {"wrong checksum", bad_check},
                  {"no zlib header", packed.substr(2)},
                  {"followed by junk", packed + "junk"}};
    for (const auto& input : inputs) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(input.data.data());
        auto streaming = flate_decompress(data, input.data.size());
        // The announced sizes are exact, one over, one under, far too small and far too large.
        for (const std::size_t announced :
             {text.size(), text.size() + 1, text.size() - 1, std::size_t{1}, std::size_t{100} << 20}) {
            // The fourth argument is the announced size; the third keeps the default limit so that
            // only the announcement varies.
            auto inflated = flate_decompress(data, input.data.size(), kInflateLimit, announced);
            ASSERT_EQ(inflated.ok(), streaming.ok()) << input.name << " " << announced;
            if (streaming.ok())
                EXPECT_EQ(*inflated, *streaming) << input.name << " " << announced;
            else
                EXPECT_EQ(inflated.error(), streaming.error()) << input.name << " " << announced;
        }
    }
    // The announced size never lifts the limit.
    const std::string zeros = fixtures::zlib_compress(std::string(3 << 20, '\0'));
    // The limit is 1 MiB while the announcement claims 3 MiB, the true size, and inflation still
    // fails at the limit.
    auto capped = flate_decompress(reinterpret_cast<const std::uint8_t*>(zeros.data()), zeros.size(), 1 << 20, 3 << 20);
    ASSERT_FALSE(capped.ok());
    EXPECT_TRUE(capped.error().starts_with("zlib: ")) << capped.error();
}

// A dictionary may claim hundreds of megabytes for data that inflates to a few
// hundred kilobytes: the memory the inflation touches follows the data.
TEST(FlateDecompress, AnnouncedSizeCostsNoMemoryTheDataDoesNotFill) {
    std::string noise(256 << 10, '\0');
    std::uint32_t state = 1;
    // A 32-bit linear congruential step, keeping the top byte, gives noise that zlib cannot
    // shrink, so about 256 KiB must really be inflated.
    for (char& c : noise) c = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    const std::string packed = fixtures::zlib_compress(noise);
    auto peak_kilobytes = [] {
        rusage usage{};
        // On Linux ru_maxrss is the peak resident size in kilobytes, and it never falls, so the
        // difference bounds what the call added.
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const long before = peak_kilobytes();
    auto inflated = flate_decompress(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size(), kInflateLimit,
                                     std::size_t{200} << 20);
    ASSERT_TRUE(inflated.ok()) << inflated.error();
    EXPECT_EQ(inflated->size(), noise.size());
    // 64 << 10 kilobytes is 64 MiB, far below the 200 MiB the call was told to expect.
    EXPECT_LT(peak_kilobytes() - before, 64 << 10) << "kilobytes";
}

TEST(FlateDecompress, RefusesToInflatePastTheLimit) {
    // A few kilobytes that would inflate to megabytes.
    const std::string packed = fixtures::zlib_compress(std::string(3 << 20, '\0'));
    const auto* data = reinterpret_cast<const std::uint8_t*>(packed.data());
    // 3 MiB of zeros cannot fit under a 1 MiB limit, so the call fails with a zlib-prefixed
    // message.
    auto inflated = flate_decompress(data, packed.size(), 1 << 20);
    ASSERT_FALSE(inflated.ok());
    EXPECT_TRUE(inflated.error().starts_with("zlib: ")) << inflated.error();
    // A limit exactly equal to the inflated size is accepted.
    EXPECT_TRUE(flate_decompress(data, packed.size(), 3 << 20).ok());
}

}  // namespace
}  // namespace zantrel::pdf
