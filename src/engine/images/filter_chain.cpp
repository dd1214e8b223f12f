/*
 * Turns a stream's /Filter array into decoding layers and runs the stream's data through them.
 * undo_filter_chain reads the names, keeps back a closing DCTDecode or JPXDecode as the image
 * coding, and checks that every filter before it is general-purpose. It then pairs each of those
 * filters with its /DecodeParms entry and gathers what read_through_layers hands back.
 * has_filter_chain looks only at the shape of the same /Filter entry.
 */
#include "engine/images/filter_chain.h"

#include <string_view>

#include "engine/document/object_text.h"
#include "engine/document/stream_reading.h"
#include "engine/images/color_space.h"

namespace zantrel::pdf {

namespace {

// Names are compared without a leading slash, since the layers built below add one back with "/" +
// name.
bool is_general_purpose(const std::string& filter) {
    return filter == "FlateDecode" || filter == "LZWDecode" || filter == "ASCIIHexDecode" ||
           filter == "ASCII85Decode" || filter == "RunLengthDecode";
}

// The filter names of a /Filter array held directly; none when any of them is not a name.
std::vector<std::string> filter_names(QPDFObjectHandle filter) {
    std::vector<std::string> names;
    // An indirect or non-array /Filter, a single name included, gives no names, so
    // undo_filter_chain fails on it.
    if (filter.isIndirect() || !filter.isArray()) return names;
    for (int i = 0; i < filter.getArrayNItems(); ++i) {
        QPDFObjectHandle item = filter.getArrayItem(i);
        if (item.isIndirect() || !item.isName()) return {};
        names.push_back(name_text(item));
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    // A space goes only between names, so {"FlateDecode", "DCTDecode"} gives "FlateDecode
    // DCTDecode".
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace

bool has_filter_chain(QPDFObjectHandle stream_dictionary) {
    QPDFObjectHandle filter = stream_dictionary.getKey("/Filter");
    return !filter.isIndirect() && filter.isArray() && filter.getArrayNItems() > 1;
}

Result<UnfilteredImageData> undo_filter_chain(QPDFObjectHandle stream, const DecodingBounds& bounds) {
    QPDFObjectHandle dictionary = stream.getDict();
    std::vector<std::string> filters = filter_names(dictionary.getKey("/Filter"));
    const std::string unsupported = "Unsupported filter chain: ";
    if (filters.empty()) return fail(unsupported + "not a list of names");

    UnfilteredImageData data;
    // Only a final image coding is kept back. With [/FlateDecode /DCTDecode], general is 1 and
    // Flate is the one layer undone. With [/DCTDecode /FlateDecode], DCTDecode counts among the
    // general filters and the check below fails.
    if (filters.back() == "DCTDecode" || filters.back() == "JPXDecode") data.image_coding = filters.back();
    const std::size_t general = filters.size() - (data.image_coding.empty() ? 0 : 1);
    for (std::size_t i = 0; i < general; ++i) {
        if (!is_general_purpose(filters[i])) return fail(unsupported + joined(filters));
    }

    // qpdf undoes the general-purpose filters, predictors included, one layer at a time.
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    // A lone /DecodeParms dictionary is refused rather than given to the first filter. A null
    // entry, or an array shorter than the chain, gives null parameters to the filters past its
    // end.
    if (!parms.isNull() && !parms.isArray()) return fail(unsupported + "parameters are not one entry per filter");
    std::vector<FilterLayer> layers;
    for (std::size_t i = 0; i < general; ++i) {
        QPDFObjectHandle entry = parms.isArray() && static_cast<int>(i) < parms.getArrayNItems()
                                     ? parms.getArrayItem(static_cast<int>(i))
                                     : QPDFObjectHandle::newNull();
        layers.push_back({QPDFObjectHandle::newName("/" + filters[i]), entry});
    }
    // Pieces are appended in the order they arrive, so bytes ends up holding the output of the
    // last general-purpose layer.
    const StreamReading reading = read_through_layers(stream, layers, bounds, [&](std::string_view piece) {
        data.bytes.insert(data.bytes.end(), piece.begin(), piece.end());
        return true;
    });
    switch (reading) {
        case StreamReading::Finished: return data;
        case StreamReading::OverLimit:
            return fail("Filter chain decode failed: a layer decodes to more than " + std::to_string(bounds.limit) +
                        " bytes");
        case StreamReading::Cancelled: return fail("Filter chain decode failed: cancelled");
        // Any other reading outcome is reported with the names of the whole chain.
        default: return fail("Filter chain decode failed: " + joined(filters));
    }
}

}  // namespace zantrel::pdf
