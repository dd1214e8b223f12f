#include "engine/images/filter_chain.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <stdexcept>

#include "engine/document/object_text.h"
#include "engine/images/color_space.h"

namespace zantrel::pdf {

namespace {

// Collects decoded bytes up to a limit; a stream that would grow past it stops the decoding.
class BoundedSink : public Pipeline {
public:
    BoundedSink(std::vector<std::uint8_t>& out, std::size_t limit)
        : Pipeline("bounded sink", nullptr), out_(out), limit_(limit) {}
    void write(unsigned char const* data, size_t length) override {
        if (length > limit_ - out_.size()) {
            throw std::length_error("decoded data exceeds " + std::to_string(limit_) + " bytes");
        }
        out_.insert(out_.end(), data, data + length);
    }
    void finish() override {}

private:
    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
};

bool is_general_purpose(const std::string& filter) {
    return filter == "FlateDecode" || filter == "LZWDecode" || filter == "ASCIIHexDecode" ||
           filter == "ASCII85Decode" || filter == "RunLengthDecode";
}

// The filter names of a /Filter array held directly; none when any of them is not a name.
std::vector<std::string> filter_names(QPDFObjectHandle filter) {
    std::vector<std::string> names;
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
    for (const auto& name : names) text += (text.empty() ? "" : " ") + name;
    return text;
}

}  // namespace

bool has_filter_chain(QPDFObjectHandle stream_dictionary) {
    QPDFObjectHandle filter = stream_dictionary.getKey("/Filter");
    return !filter.isIndirect() && filter.isArray() && filter.getArrayNItems() > 1;
}

Result<UnfilteredImageData> undo_filter_chain(QPDFObjectHandle stream, std::size_t limit) {
    QPDFObjectHandle dictionary = stream.getDict();
    std::vector<std::string> filters = filter_names(dictionary.getKey("/Filter"));
    const std::string unsupported = "Unsupported filter chain: ";
    if (filters.empty()) return fail(unsupported + "not a list of names");

    UnfilteredImageData data;
    if (filters.back() == "DCTDecode" || filters.back() == "JPXDecode") data.image_coding = filters.back();
    const std::size_t general = filters.size() - (data.image_coding.empty() ? 0 : 1);
    for (std::size_t i = 0; i < general; ++i) {
        if (!is_general_purpose(filters[i])) return fail(unsupported + joined(filters));
    }

    // qpdf undoes the general-purpose filters (predictors included) of a copy of the
    // stream that names only them; the copy lives in a document of its own.
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    if (!parms.isNull() && !parms.isArray()) return fail(unsupported + "parameters are not one entry per filter");
    QPDF scratch;
    scratch.emptyPDF();
    auto raw = stream.getRawStreamData();
    QPDFObjectHandle copy = QPDFObjectHandle::newStream(
        &scratch, std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
    raw.reset();
    auto copy_filters = QPDFObjectHandle::newArray();
    auto copy_parms = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < general; ++i) {
        copy_filters.appendItem(QPDFObjectHandle::newName("/" + filters[i]));
        QPDFObjectHandle entry = parms.isArray() && static_cast<int>(i) < parms.getArrayNItems()
                                     ? parms.getArrayItem(static_cast<int>(i))
                                     : QPDFObjectHandle::newNull();
        copy_parms.appendItem(entry.isDictionary() ? QPDFObjectHandle::parse(entry.unparseResolved())
                                                   : QPDFObjectHandle::newNull());
    }
    copy.getDict().replaceKey("/Filter", copy_filters);
    copy.getDict().replaceKey("/DecodeParms", copy_parms);

    BoundedSink sink(data.bytes, limit);
    try {
        if (!copy.pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) {
            return fail("Filter chain decode failed: " + joined(filters));
        }
    } catch (const std::exception& error) {
        return fail(std::string("Filter chain decode failed: ") + error.what());
    }
    return data;
}

}  // namespace zantrel::pdf
