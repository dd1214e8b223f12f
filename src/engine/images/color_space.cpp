/*
 * Works out how many colour channels an image's colour space has and, for an Indexed space, its
 * palette bytes. A colour space given by reference is followed once, then read either as a name or
 * as an array whose first item names the family. ICCBased takes /N from the profile's dictionary.
 * Indexed resolves its base through resolve_image_channels_from_object and reads its lookup from a
 * string or a stream. Every failure comes back as a Result message that names the object involved,
 * and two small helpers detect Lab colour and the first filter name.
 */
#include "engine/images/color_space.h"

#include "engine/document/flate_inflation.h"
#include "engine/document/object_text.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace zantrel::pdf {

namespace {

// qpdf hides dictionary entries whose value is null, also a reference to a
// missing object; such a reference still counts as present here.
bool has_entry(QPDFObjectHandle dictionary, const char* key) {
    QPDFObjectHandle value = dictionary.getKey(key);
    return value.isIndirect() || !value.isNull();
}

// The object a reference points at. qpdf reads a reference to an object that
// is not in the file as null, which is the only way a lookup fails here.
Result<QPDFObjectHandle> follow(QPDFObjectHandle reference) {
    if (reference.isNull()) {
        return fail("object " + object_id_text(reference) + " does not exist");
    }
    return reference;
}

// The profile must be the second array item and must be a reference; a dictionary given in place
// of a stream is accepted. For example, [/ICCBased 7 0 R] with /N 3 gives 3, while /N 2 fails.
Result<std::uint32_t> icc_channels(QPDFObjectHandle array) {
    if (array.getArrayNItems() < 2) return fail("ICCBased missing profile reference");
    QPDFObjectHandle reference = array.getArrayItem(1);
    if (!reference.isIndirect()) return fail("ICCBased profile is not a reference");
    auto profile = follow(reference);
    if (!profile) return fail("ICC profile ref " + object_id_text(reference) + " unresolved: " + profile.error());
    QPDFObjectHandle dictionary;
    if (profile->isStream())
        dictionary = profile->getDict();
    else if (profile->isDictionary())
        dictionary = *profile;
    else
        return fail("ICC profile is not a stream");
    QPDFObjectHandle n = dictionary.getKey("/N");
    // An /N given by reference is refused, not followed.
    if (n.isIndirect() || !n.isInteger()) return fail("ICC profile has no /N");
    const long long value = n.getIntValue();
    if (value == 1 || value == 3 || value == 4) return static_cast<std::uint32_t>(value);
    return fail("ICC profile has unusual /N=" + std::to_string(value));
}

// Channels of a color space that is not a reference (or one already followed).
Result<std::uint32_t> channels_of_direct(QPDFObjectHandle space) {
    // The short names G, RGB and CMYK are accepted alongside the device names.
    if (space.isName()) {
        const std::string name = name_text(space);
        if (name == "G" || name == "DeviceGray") return 1u;
        if (name == "RGB" || name == "DeviceRGB") return 3u;
        if (name == "CMYK" || name == "DeviceCMYK") return 4u;
        return fail("Unsupported colour space (Name): " + name);
    }
    if (space.isArray()) {
        if (space.getArrayNItems() == 0 || !space.getArrayItem(0).isName()) {
            return fail("ColorSpace array has no family name");
        }
        const std::string family = name_text(space.getArrayItem(0));
        if (family == "CalGray") return 1u;
        if (family == "CalRGB" || family == "Lab") return 3u;
        // Each sample of an Indexed image is a palette index, so it counts as one channel. Its
        // base and palette are not checked on this path, and this also stops an Indexed base from
        // being resolved any deeper.
        if (family == "Indexed") return 1u;
        if (family == "ICCBased") return icc_channels(space);
        if (family == "Separation") return fail("Separation colour space not supported");
        if (family == "DeviceN") return fail("DeviceN colour space not supported");
        if (family == "Pattern") return fail("Pattern colour space not supported");
        return fail("Unknown colour space family: " + family);
    }
    return fail("ColorSpace is neither Name nor Array nor Reference");
}

Result<std::uint32_t> channels_of(QPDFObjectHandle space) {
    if (space.isIndirect()) {
        auto target = follow(space);
        if (!target) return fail("ColorSpace ref " + object_id_text(space) + " unresolved: " + target.error());
        return channels_of_direct(*target);
    }
    return channels_of_direct(space);
}

// A lookup can be a direct string, a referenced string or a stream. A stream is decoded here only
// when its first filter is FlateDecode or it has no filter.
Result<std::vector<std::uint8_t>> lookup_bytes(QPDFObjectHandle lookup) {
    auto as_bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    if (lookup.isIndirect()) {
        auto target = follow(lookup);
        if (!target) return fail("Indexed lookup ref " + object_id_text(lookup) + ": " + target.error());
        if (target->isString()) return as_bytes(target->getStringValue());
        if (target->isStream()) {
            const std::string filter = get_filter_name(target->getDict());
            // The raw stored bytes are taken, so only the filter this function handles itself is
            // undone.
            auto stored = target->getRawStreamData();
            if (filter == "FlateDecode") return flate_decompress(stored->getBuffer(), stored->getSize());
            if (filter.empty())
                return std::vector<std::uint8_t>(stored->getBuffer(), stored->getBuffer() + stored->getSize());
            return fail("Indexed lookup stream uses unsupported filter " + filter);
        }
        return fail("Indexed lookup is neither string nor stream");
    }
    if (lookup.isString()) return as_bytes(lookup.getStringValue());
    return fail("Indexed lookup has unexpected type");
}

// The palette must hold base channels times (hival + 1) bytes. For example, a DeviceRGB base with
// hival 255 needs 768 bytes: a longer lookup is cut to 768, and a shorter one fails.
Result<ImageColorInfo> indexed_info(QPDFObjectHandle array) {
    const int items = array.getArrayNItems();
    if (items < 2) return fail("Indexed: missing base");
    // hival must be a direct integer in the third item; the lookup is the fourth.
    if (items < 3 || !array.getArrayItem(2).isInteger()) return fail("Indexed: missing hival");
    if (items < 4) return fail("Indexed: missing lookup");
    auto base = resolve_image_channels_from_object(array.getArrayItem(1));
    if (!base) return fail(base.error());
    const long long hival = array.getArrayItem(2).getIntValue();
    // Wide arithmetic: a huge hival simply makes the palette too short.
    const __int128 wide_need = static_cast<__int128>(*base) * (static_cast<__int128>(hival) + 1);
    const long long need = wide_need > LLONG_MAX ? LLONG_MAX : static_cast<long long>(wide_need);
    auto bytes = lookup_bytes(array.getArrayItem(3));
    if (!bytes) return fail(bytes.error());
    // A hival below -1 makes need negative, which fails and is reported as need 0. A hival of -1
    // needs 0 bytes and passes with an empty palette.
    if (need < 0 || bytes->size() < static_cast<unsigned long long>(need)) {
        return fail("Indexed palette too short: have " + std::to_string(bytes->size()) + ", need " +
                    std::to_string(std::max(need, 0LL)));
    }
    // Trimming keeps exactly hival + 1 entries, and shrink_to_fit gives back the surplus of a long
    // lookup.
    bytes->resize(static_cast<std::size_t>(need));
    bytes->shrink_to_fit();
    return ImageColorInfo{.channels = 1,
                          .indexed = IndexedPalette{.palette = std::move(*bytes), .base_channels = *base}};
}

}  // namespace

// An Indexed space yields 1 here, without its palette; resolve_image_color_info is the path that
// checks the palette.
Result<std::uint32_t> resolve_image_channels(QPDFObjectHandle dictionary) {
    if (!has_entry(dictionary, "/ColorSpace")) return fail("ColorSpace missing");
    return channels_of(dictionary.getKey("/ColorSpace"));
}

Result<std::uint32_t> resolve_image_channels_from_object(QPDFObjectHandle color_space) {
    return channels_of(color_space);
}

// The reference is followed first so that an Indexed array behind it is recognised. Any other
// space is resolved again from the dictionary by resolve_image_channels.
Result<ImageColorInfo> resolve_image_color_info(QPDFObjectHandle image_dictionary) {
    if (!has_entry(image_dictionary, "/ColorSpace")) return fail("ColorSpace missing");
    QPDFObjectHandle space = image_dictionary.getKey("/ColorSpace");
    if (space.isIndirect()) {
        auto target = follow(space);
        if (!target) return fail("ColorSpace ref " + object_id_text(space) + ": " + target.error());
        space = *target;
    }
    if (space.isArray()) {
        if (space.getArrayNItems() == 0 || !space.getArrayItem(0).isName()) {
            return fail("ColorSpace array missing family");
        }
        if (name_text(space.getArrayItem(0)) == "Indexed") return indexed_info(space);
    }
    auto channels = resolve_image_channels(image_dictionary);
    if (!channels) return fail(channels.error());
    return ImageColorInfo{.channels = *channels, .indexed = std::nullopt};
}

// This is true for [/Lab ...] and for an Indexed space whose base is Lab. A plain name, an empty
// array or a non-name family gives false. An Indexed base that is itself Indexed ends the loop and
// also gives false.
bool uses_lab_colors(QPDFObjectHandle color_space) {
    // A palette's base is looked at once: a palette over a palette is no color space.
    for (int depth = 0; depth < 2 && color_space.isArray() && color_space.getArrayNItems() > 0; ++depth) {
        QPDFObjectHandle family = color_space.getArrayItem(0);
        if (!family.isName()) return false;
        if (family.getName() == "/Lab") return true;
        if (family.getName() != "/Indexed" || color_space.getArrayNItems() < 2) return false;
        color_space = color_space.getArrayItem(1);
    }
    return false;
}

// For a nested array, the first item is taken at each level. An empty string is returned when
// there is no /Filter, when an empty array or a reference is met, or when the final item is not a
// name.
std::string get_filter_name(QPDFObjectHandle stream_dictionary) {
    if (!stream_dictionary.hasKey("/Filter")) return {};
    QPDFObjectHandle filter = stream_dictionary.getKey("/Filter");
    // References are not followed, at any depth.
    while (!filter.isIndirect() && filter.isArray() && filter.getArrayNItems() > 0) {
        filter = filter.getArrayItem(0);
    }
    if (filter.isIndirect() || !filter.isName()) return {};
    return name_text(filter);
}

}  // namespace zantrel::pdf
