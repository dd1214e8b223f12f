/*
 * Converts the page's compression settings from JSON into CompressSettings and writes every
 * answered or emitted record as compact JSON. Reading goes field by field: each recognised key or
 * array position is dispatched through read_field into a PartialSettings. finish then checks that
 * the four required fields were met, while dpi and the two grayscale flags keep CompressSettings'
 * defaults when absent. The first failing field ends the read with its own message. The to_json
 * overloads add members in a fixed order through JsonObjectWriter, and that is the key order the
 * page receives.
 */
#include "wire/records_json.h"

#include <array>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/json_value_description.h"
#include "wire/json_writer.h"

namespace zantrel::wire {

namespace {

using nlohmann::json;
using pdf::CompressSettings;
using pdf::Preset;

// The message names the offending value; an integer 5 asked for as a string gives "invalid type:
// integer `5`, expected a string".
Error invalid_type(const json& value, const std::string& expected) {
    return fail("invalid type: " + describe_json_value(value) + ", expected " + expected);
}

Result<std::string> read_text(const json& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_flag(const json& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

// The unsigned kind is checked first. The signed kind covers integers stored as signed, rejecting
// negatives and anything above 4294967295, such as -1 or 5000000000. Floating values fall through
// to the type error.
Result<std::uint32_t> read_u32(const json& value) {
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > max) return fail("invalid value: " + describe_json_value(value) + ", expected u32");
        return static_cast<std::uint32_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > max) {
            return fail("invalid value: " + describe_json_value(value) + ", expected u32");
        }
        return static_cast<std::uint32_t>(number);
    }
    return invalid_type(value, "u32");
}

// Compares case-sensitively with each preset's name, so "Ultra" fails with the listing message.
Result<Preset> preset_named(const std::string& name) {
    for (const Preset preset : pdf::kPresets) {
        if (name == pdf::preset_name(preset)) return preset;
    }
    return fail("unknown variant `" + name + "`, expected one of `none`, `maximum`, `balanced`, `quality`, `ultra`");
}

// The fields as they are met; required ones stay empty until read.
struct PartialSettings {
    std::optional<std::string> inputPath;
    std::optional<std::string> outputPath;
    std::optional<Preset> preset;
    std::optional<bool> ocr;
    // Held as a whole CompressSettings so that fields never given keep its defaults; finish
    // overwrites its four required members.
    CompressSettings defaults;
};

// One entry per recognised settings key; the array form reads positions in this same order.
enum class Field { InputPath, OutputPath, Preset, Ocr, Dpi, ForceGrayscale, AutoGrayscale };

// Reads one field into `into`; fails with the field's own message.
Result<void> read_field(Field field, const json& value, PartialSettings& into) {
    switch (field) {
        case Field::InputPath:
        // Both paths share the string reader; the field picks which optional receives the text.
        case Field::OutputPath: {
            auto text = read_text(value);
            if (!text) return fail(text.error());
            (field == Field::InputPath ? into.inputPath : into.outputPath) = std::move(*text);
            break;
        }
        case Field::Preset: {
            auto preset = read_preset(value);
            if (!preset) return fail(preset.error());
            into.preset = *preset;
            break;
        }
        case Field::Ocr:
        case Field::ForceGrayscale:
        case Field::AutoGrayscale: {
            auto flag = read_flag(value);
            if (!flag) return fail(flag.error());
            // The three flags share the boolean reader, then each stores into its own member.
            if (field == Field::Ocr) into.ocr = *flag;
            if (field == Field::ForceGrayscale) into.defaults.forceGrayscale = *flag;
            if (field == Field::AutoGrayscale) into.defaults.autoGrayscale = *flag;
            break;
        }
        case Field::Dpi: {
            auto dpi = read_u32(value);
            if (!dpi) return fail(dpi.error());
            into.defaults.dpi = *dpi;
            break;
        }
    }
    return {};
}

// Exact, case-sensitive match; an unknown key gives nullopt, and the caller skips it instead of
// rejecting it.
std::optional<Field> field_named(const std::string& key) {
    static const std::array<std::pair<const char*, Field>, 7> names = {{
        {"inputPath", Field::InputPath},
        {"outputPath", Field::OutputPath},
        {"preset", Field::Preset},
        {"ocr", Field::Ocr},
        {"dpi", Field::Dpi},
        {"forceGrayscale", Field::ForceGrayscale},
        {"autoGrayscale", Field::AutoGrayscale},
    }};
    for (const auto& [name, field] : names) {
        if (key == name) return field;
    }
    return std::nullopt;
}

// Required fields are checked in a fixed order, so with several missing, inputPath is reported
// before outputPath, preset and ocr.
Result<CompressSettings> finish(PartialSettings partial) {
    if (!partial.inputPath) return fail("missing field `inputPath`");
    if (!partial.outputPath) return fail("missing field `outputPath`");
    if (!partial.preset) return fail("missing field `preset`");
    if (!partial.ocr) return fail("missing field `ocr`");
    CompressSettings settings = partial.defaults;
    settings.inputPath = std::move(*partial.inputPath);
    settings.outputPath = std::move(*partial.outputPath);
    settings.preset = *partial.preset;
    settings.ocr = *partial.ocr;
    return settings;
}

}  // namespace

Result<Preset> read_preset(const json& value) {
    // Accepts the name as a string or as a one-key object whose value is null, for example
    // {"balanced": null}. The key is checked before the value, so {"bad": 1} reports the unknown
    // name.
    if (value.is_string()) return preset_named(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) return fail("invalid value: map, expected map with a single key");
        const auto entry = value.begin();
        auto preset = preset_named(entry.key());
        if (!preset) return preset;
        if (!entry.value().is_null()) return invalid_type(entry.value(), "unit");
        return preset;
    }
    return invalid_type(value, "string or map");
}

Result<CompressSettings> read_compress_settings(const json& value) {
    PartialSettings partial;
    if (value.is_object()) {
        // nlohmann keeps object keys sorted by their bytes, one value per key.
        for (const auto& [key, member] : value.items()) {
            // Iteration runs in sorted key order, so when two fields are bad the error is for the
            // key that sorts first, for example "dpi" before "preset".
            if (const auto field = field_named(key)) {
                if (auto read = read_field(*field, member, partial); !read) return fail(read.error());
            }
        }
        return finish(std::move(partial));
    }
    if (value.is_array()) {
        const std::size_t length = value.size();
        // Fewer than four elements cannot hold the required fields, so three values fail here
        // before any element is read.
        if (length < 4) {
            return fail("invalid length " + std::to_string(length) +
                        ", expected struct CompressSettings with 7 elements");
        }
        constexpr std::array<Field, 7> order = {Field::InputPath,    Field::OutputPath, Field::Preset,
                                                Field::Ocr,          Field::Dpi,        Field::ForceGrayscale,
                                                Field::AutoGrayscale};
        // Elements are read before the upper length check, so an eight-element array with a bad
        // first element reports that element, not the length.
        for (std::size_t i = 0; i < order.size() && i < length; ++i) {
            if (auto read = read_field(order[i], value[i], partial); !read) return fail(read.error());
        }
        if (length > order.size()) {
            return fail("invalid length " + std::to_string(length) + ", expected fewer elements in array");
        }
        return finish(std::move(partial));
    }
    return invalid_type(value, "struct CompressSettings");
}

// The dispatcher tests compare this exact key order, so reordering these calls changes what the
// page sees.
std::string to_json(const pdf::PdfMeta& meta) {
    return JsonObjectWriter()
        .number("pageCount", meta.pageCount)
        .number("imageCount", meta.imageCount)
        .number("fileSize", meta.fileSize)
        .number("textPageCount", meta.textPageCount)
        .flag("isEncrypted", meta.isEncrypted)
        .text("filePath", meta.filePath)
        .text("fileName", meta.fileName)
        .number("lossyImageRatio", meta.lossyImageRatio)
        .flag("isLinearized", meta.isLinearized)
        .flag("usesObjectStreams", meta.usesObjectStreams)
        .flag("likelyOptimized", meta.likelyOptimized)
        .done();
}

std::string to_json(const pdf::CompressionResult& result) {
    return JsonObjectWriter()
        .text("outputPath", result.outputPath)
        .number("outputSize", result.outputSize)
        .number("inputSize", result.inputSize)
        .number("duration", result.duration)
        .number("imagesProcessed", result.imagesProcessed)
        .number("imagesConvertedToGrayscale", result.imagesConvertedToGrayscale)
        .done();
}

std::string to_json(const pdf::ProgressInfo& progress) {
    return JsonObjectWriter()
        .number("percent", progress.percent)
        .number("currentImage", progress.currentImage)
        .number("totalImages", progress.totalImages)
        .done();
}

// Empty fields, such as downloadUrl with no installer, are written as empty strings, not omitted.
std::string to_json(const updater::UpdateCheckResult& result) {
    return JsonObjectWriter()
        .flag("updateAvailable", result.updateAvailable)
        .text("currentVersion", result.currentVersion)
        .text("latestVersion", result.latestVersion)
        .text("downloadUrl", result.downloadUrl)
        .text("releaseNotes", result.releaseNotes)
        .text("releaseDate", result.releaseDate)
        .done();
}

std::string to_json(const updater::DownloadProgress& progress) {
    return JsonObjectWriter()
        .number("percent", progress.percent)
        .number("downloadedBytes", progress.downloadedBytes)
        .number("totalBytes", progress.totalBytes)
        .done();
}

std::string to_json(const ArchCheckResult& result) {
    return JsonObjectWriter()
        .flag("mismatch", result.mismatch)
        .text("compiledArch", result.compiledArch)
        .text("nativeArch", result.nativeArch)
        .done();
}

}  // namespace zantrel::wire
