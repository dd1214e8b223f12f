/*
 * Tests the wire layer that reads JSON into request records and writes records as compact JSON
 * text. read_compress_settings runs over a parameterized table of object and array inputs and must
 * return either the record or the first error, in a fixed message style, and read_preset and
 * preset_name must round-trip. The to_json tests pin exact output: member order, float formatting,
 * null for non-finite numbers, escaping of controls, and replacement of invalid UTF-8 bytes the
 * same way nlohmann's writer does it.
 */
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "wire/json_writer.h"
#include "wire/records_json.h"

namespace zantrel::wire {
namespace {

using pdf::CompressionResult;
using pdf::CompressSettings;
using pdf::PdfMeta;
using pdf::Preset;
using pdf::ProgressInfo;
using updater::DownloadProgress;
using updater::UpdateCheckResult;

// The four keys every settings object must have. object_with appends any extra members after them
// and adds the separating comma only when there are some.
const std::string kRequired = R"("inputPath":"/in.pdf","outputPath":"/out.pdf","preset":"balanced","ocr":false)";

std::string object_with(const std::string& extra) { return "{" + kRequired + (extra.empty() ? "" : "," + extra) + "}"; }

struct ReadCase {
    const char* name;
    std::string json;
    std::string error;                         // empty: reading succeeds
    std::optional<CompressSettings> expected;  // checked when set
};

// The defaults match what reading gives for absent optional keys: dpi 0, forceGrayscale false and
// autoGrayscale true. Arguments follow the aggregate's member order, which is also the order of
// the array form.
CompressSettings settings(Preset preset, std::uint32_t dpi = 0, bool force = false, bool autoGray = true,
                          bool ocr = false, std::string input = "/in.pdf") {
    return CompressSettings{std::move(input), "/out.pdf", preset, ocr, dpi, force, autoGray};
}

ReadCase reads(const char* name, std::string json, CompressSettings expected) {
    return ReadCase{name, std::move(json), "", std::move(expected)};
}
ReadCase fails(const char* name, std::string json, std::string error) {
    return ReadCase{name, std::move(json), std::move(error), std::nullopt};
}

class ReadSettings : public ::testing::TestWithParam<ReadCase> {};

// A case with an error must fail with exactly that text. Otherwise each member is compared with
// the expected record when one is given.
TEST_P(ReadSettings, GivesRecordOrFirstError) {
    const auto& c = GetParam();
    const auto result = read_compress_settings(nlohmann::json::parse(c.json));
    if (!c.error.empty()) {
        ASSERT_FALSE(result.ok()) << c.json;
        EXPECT_EQ(result.error(), c.error);
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error();
    if (c.expected) {
        const auto& want = *c.expected;
        EXPECT_EQ(result->inputPath, want.inputPath);
        EXPECT_EQ(result->outputPath, want.outputPath);
        EXPECT_EQ(result->preset, want.preset);
        EXPECT_EQ(result->ocr, want.ocr);
        EXPECT_EQ(result->dpi, want.dpi);
        EXPECT_EQ(result->forceGrayscale, want.forceGrayscale);
        EXPECT_EQ(result->autoGrayscale, want.autoGrayscale);
    }
}

// Lists every accepted preset name. Names match case-sensitively, so Ultra is unknown whether it
// comes as a string or as a map key.
const char* const kUnknownUltra =
    "unknown variant `Ultra`, expected one of `none`, `maximum`, `balanced`, `quality`, `ultra`";

// The array form takes four to seven elements in member order. For eight elements, types are
// checked before the length, so a bad fifth element is reported first. dpi must be an integer that
// fits in 32 unsigned bits: floats fail even when whole, 1e2 shows as 100.0, and an integer beyond
// 64 bits reads as the float 1e20. A preset may be a string or a one-key map with a null value.
// Null never stands for an absent key, and with duplicate keys the last one wins.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadSettings,
    ::testing::Values(
        reads("required_keys_only", object_with(""), settings(Preset::Balanced)),
        reads("all_keys", object_with(R"("dpi":96,"forceGrayscale":true,"autoGrayscale":false)"),
              settings(Preset::Balanced, 96, true, false)),
        reads("array_of_four", R"(["/in.pdf","/out.pdf","balanced",false])", settings(Preset::Balanced)),
        reads("array_of_seven", R"(["/in.pdf","/out.pdf","ultra",true,300,true,false])",
              settings(Preset::Ultra, 300, true, false, true)),
        fails("array_of_three", R"(["/in.pdf","/out.pdf","balanced"])",
              "invalid length 3, expected struct CompressSettings with 7 elements"),
        fails("array_of_eight", R"(["/in.pdf","/out.pdf","balanced",false,0,false,true,1])",
              "invalid length 8, expected fewer elements in array"),
        fails("array_of_eight_bad_element_first", R"(["/in.pdf","/out.pdf","balanced",false,"x",false,true,1])",
              "invalid type: string \"x\", expected u32"),
        fails("not_object_or_array", "42", "invalid type: integer `42`, expected struct CompressSettings"),
        fails("string_value", R"("x")", "invalid type: string \"x\", expected struct CompressSettings"),
        fails("dpi_null", object_with(R"("dpi":null)"), "invalid type: null, expected u32"),
        fails("dpi_float", object_with(R"("dpi":150.0)"), "invalid type: floating point `150.0`, expected u32"),
        fails("dpi_exponent", object_with(R"("dpi":1e2)"), "invalid type: floating point `100.0`, expected u32"),
        fails("dpi_negative", object_with(R"("dpi":-1)"), "invalid value: integer `-1`, expected u32"),
        fails("dpi_too_large", object_with(R"("dpi":4294967296)"), "invalid value: integer `4294967296`, expected u32"),
        reads("dpi_largest", object_with(R"("dpi":4294967295)"), settings(Preset::Balanced, 4294967295u)),
        fails("dpi_beyond_64_bits", object_with(R"("dpi":100000000000000000000)"),
              "invalid type: floating point `1e20`, expected u32"),
        reads("preset_unit_object",
              R"({"inputPath":"/in.pdf","outputPath":"/out.pdf","preset":{"ultra":null},"ocr":false})",
              settings(Preset::Ultra)),
        fails("preset_object_with_value", R"({"inputPath":"a","outputPath":"b","preset":{"ultra":1},"ocr":false})",
              "invalid type: integer `1`, expected unit"),
        fails("preset_object_unknown_key", R"({"inputPath":"a","outputPath":"b","preset":{"Ultra":1},"ocr":false})",
              kUnknownUltra),
        fails("preset_empty_object", R"({"inputPath":"a","outputPath":"b","preset":{},"ocr":false})",
              "invalid value: map, expected map with a single key"),
        fails("preset_two_keys",
              R"({"inputPath":"a","outputPath":"b","preset":{"none":null,"ultra":null},"ocr":false})",
              "invalid value: map, expected map with a single key"),
        fails("preset_wrong_case", R"({"inputPath":"a","outputPath":"b","preset":"Ultra","ocr":false})", kUnknownUltra),
        fails("preset_number", R"({"inputPath":"a","outputPath":"b","preset":4,"ocr":false})",
              "invalid type: integer `4`, expected string or map"),
        reads("extra_key_ignored", object_with(R"("zzz":[1,2,{"a":null}])"), settings(Preset::Balanced)),
        fails("dpi_error_before_ocr_error",
              R"({"inputPath":"a","outputPath":"b","preset":"none","ocr":"yes","dpi":"x"})",
              "invalid type: string \"x\", expected u32"),
        fails("path_not_string", R"({"inputPath":false,"outputPath":"b","preset":"none","ocr":false})",
              "invalid type: boolean `false`, expected a string"),
        fails("ocr_null_is_not_absent", R"({"inputPath":"a","outputPath":"b","preset":"none","ocr":null})",
              "invalid type: null, expected a boolean"),
        fails("flag_as_array", object_with(R"("autoGrayscale":[true])"), "invalid type: sequence, expected a boolean"),
        fails("missing_input_reported_first", R"({"ocr":true})", "missing field `inputPath`"),
        fails("missing_preset", R"({"inputPath":"a","outputPath":"b"})", "missing field `preset`"),
        fails("missing_ocr", R"({"inputPath":"a","outputPath":"b","preset":"none"})", "missing field `ocr`"),
        fails("string_escaped_in_message", object_with(R"("dpi":"a\"b\\c\nd\u0001")"),
              "invalid type: string \"a\\\"b\\\\c\\nd\\u{1}\", expected u32"),
        reads("duplicate_key_keeps_last",
              R"({"inputPath":"first","inputPath":"/in.pdf","outputPath":"/out.pdf","preset":"quality","ocr":true})",
              settings(Preset::Quality, 0, false, true, true))),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, PresetNamesRoundTrip) {
    for (auto preset : {Preset::None, Preset::Maximum, Preset::Balanced, Preset::Quality, Preset::Ultra}) {
        // Every name that preset_name produces is accepted by read_preset and maps back to the
        // same preset.
        const auto read = read_preset(nlohmann::json(pdf::preset_name(preset)));
        ASSERT_TRUE(read.ok()) << read.error();
        EXPECT_EQ(*read, preset);
    }
}

TEST(Records, ProgressInfoIsCompactWithFloatPercent) {
    // The output has no spaces, and percent keeps its .0 even when whole; the 49-byte size pins
    // that exactly.
    const std::string text = to_json(ProgressInfo{70.0, 0, 0});
    EXPECT_EQ(text, R"({"percent":70.0,"currentImage":0,"totalImages":0})");
    EXPECT_EQ(text.size(), 49u);
    EXPECT_EQ(to_json(ProgressInfo{12.5, 3, 8}), R"({"percent":12.5,"currentImage":3,"totalImages":8})");
}

TEST(Records, PdfMetaWritesEveryMemberInOrder) {
    // fileSize is larger than 32 bits, and the float ratio is written as 0.33333334, the shortest
    // text that reads back as the same float, not the digits of its widened double.
    PdfMeta meta{12,          3,    5000000000ull, 2,   true, "/tmp/a \"b\"\\c.pdf", "a \"b\"\\c.pdf",
                 1.0f / 3.0f, true, false,         true};
    EXPECT_EQ(to_json(meta),
              R"({"pageCount":12,"imageCount":3,"fileSize":5000000000,"textPageCount":2,"isEncrypted":true,)"
              R"("filePath":"/tmp/a \"b\"\\c.pdf","fileName":"a \"b\"\\c.pdf","lossyImageRatio":0.33333334,)"
              R"("isLinearized":true,"usesObjectStreams":false,"likelyOptimized":true})");
}

TEST(Records, NotFiniteFloatsAreNull) {
    PdfMeta meta;
    // NaN and infinity, which JSON cannot express, are written as null in both float and double
    // fields.
    meta.lossyImageRatio = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(to_json(meta).find(R"("lossyImageRatio":null,)"), std::string::npos);
    EXPECT_EQ(to_json(ProgressInfo{std::numeric_limits<double>::infinity(), 1, 2}),
              R"({"percent":null,"currentImage":1,"totalImages":2})");
}

TEST(Records, CompressionResultKeepsPathBytesAndEscapesControls) {
    // Valid multi-byte sequences are copied unchanged, while the tab is escaped.
    CompressionResult result{"rel/\xC3\xA9t\xC3\xA9\t.pdf", 10, 20, 1.5, 4, 1};
    EXPECT_EQ(to_json(result),
              "{\"outputPath\":\"rel/\xC3\xA9t\xC3\xA9\\t.pdf\",\"outputSize\":10,\"inputSize\":20,"
              "\"duration\":1.5,\"imagesProcessed\":4,\"imagesConvertedToGrayscale\":1}");
    // Whatever bytes a path holds, the reply stays parseable JSON.
    result.outputPath = std::string("bad\xFF\xC3", 5) + '\x01';
    // Parsing the text back proves it is valid JSON. Each of the two invalid bytes becomes one
    // replacement character, and the control byte survives through its escape.
    const auto parsed = nlohmann::json::parse(to_json(result));
    EXPECT_EQ(parsed["outputPath"], "bad\xEF\xBF\xBD\xEF\xBF\xBD\x01");
}

TEST(Records, InvalidBytesAreReplacedAsInEveryOtherJsonText) {
    // One U+FFFD per invalid sequence, the rule of replies, events and stored values too.
    for (const std::string bytes : {"a\xE2\x82", "\xF0\x9F\x98z", "\xE0\x80\xAF", "\xED\xA0\x80", "x\xFF\xC3\x01"}) {
        SCOPED_TRACE(bytes);
        // json_string is the writer these records use. Every byte string must come out exactly as
        // nlohmann's own dump writes it.
        EXPECT_EQ(json_string(bytes), json_text(nlohmann::json(bytes)));
    }
    // The first 20 bytes are the brace, the quoted key, the colon, the opening quote, the a, the
    // three-byte replacement and the closing quote. So the two dangling bytes collapse into a
    // single replacement.
    EXPECT_EQ(to_json(CompressionResult{"a\xE2\x82", 0, 0, 0.0, 0, 0}).substr(0, 20),
              "{\"outputPath\":\"a\xEF\xBF\xBD\"");
}

TEST(Records, DownloadProgressWritesTheFieldsInOrderAtFullPrecision) {
    // Percent is written at full double precision, 33.333333333333336 for 100/3, and byte counts
    // are written as unsigned 64-bit values up to the maximum.
    EXPECT_EQ(to_json(DownloadProgress{100.0, 5, 5}), R"({"percent":100.0,"downloadedBytes":5,"totalBytes":5})");
    EXPECT_EQ(to_json(DownloadProgress{100.0 / 3.0, 1, 3}),
              R"({"percent":33.333333333333336,"downloadedBytes":1,"totalBytes":3})");
    EXPECT_EQ(to_json(DownloadProgress{0.0, 18446744073709551615ull, 0}),
              R"({"percent":0.0,"downloadedBytes":18446744073709551615,"totalBytes":0})");
}

TEST(Records, UpdateCheckResultWritesTheFieldsInOrder) {
    // Quotes and newlines in strings are escaped, while the space in the URL is written as it is.
    UpdateCheckResult result{true, "1.3.0", "1.4.0", "https://x/a b", "line \"1\"\n", "2026-12-01"};
    EXPECT_EQ(to_json(result),
              R"({"updateAvailable":true,"currentVersion":"1.3.0","latestVersion":"1.4.0",)"
              R"("downloadUrl":"https://x/a b","releaseNotes":"line \"1\"\n","releaseDate":"2026-12-01"})");
}

}  // namespace
}  // namespace zantrel::wire
