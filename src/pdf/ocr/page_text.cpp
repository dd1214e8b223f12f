/*
 * Tells whether a page's content streams draw text, by collecting the ids of its /Contents streams
 * and scanning each stream's bytes for text operators.
 */
#include "pdf/ocr/page_text.h"

#include <qpdf/QPDFObjectHandle.hh>

#include <vector>

#include "pdf/probe.h"

namespace zantrel::pdf::ocr {

namespace {

std::string stream_bytes(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> data;
    try {
        // Filters are undone where qpdf can; if decoding throws, the raw bytes are scanned
        // instead, and if even those cannot be read the stream counts as empty.
        data = stream.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        try {
            data = stream.getRawStreamData();
        } catch (const std::exception&) {
            return {};
        }
    }
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

}  // namespace

bool page_has_text(QPDF& document, QPDFObjGen page_id) {
    QPDFObjectHandle page = document.getObject(page_id);
    if (!page.isDictionary()) return false;
    QPDFObjectHandle contents = page.getKey("/Contents");
    std::vector<ObjectId> ids;
    // A single stream is referenced directly; an array lists several, of which only the indirect
    // entries are kept, and entries that are not streams are passed over.
    if (contents.isIndirect()) {
        ids.push_back(ObjectId{static_cast<std::uint32_t>(contents.getObjectID()),
                               static_cast<std::uint16_t>(contents.getGeneration())});
    } else if (contents.isArray()) {
        ids = collect_reference_ids(contents);
    } else {
        return false;
    }
    for (const ObjectId& id : ids) {
        QPDFObjectHandle stream = document.getObject(static_cast<int>(id.number), id.generation);
        if (!stream.isStream()) continue;
        if (content_has_text_operators(stream_bytes(stream))) return true;
    }
    return false;
}

}  // namespace zantrel::pdf::ocr
