#include "engine/ocr/page_text.h"

#include <qpdf/QPDFObjectHandle.hh>

#include "engine/analysis/probe.h"

namespace zantrel::pdf::ocr {

bool page_has_text(QPDF& document, QPDFObjGen page_id) {
    QPDFObjectHandle page = document.getObject(page_id);
    for (const ObjectId& id : page_content_ids(page)) {
        QPDFObjectHandle stream = document.getObject(static_cast<int>(id.number), id.generation);
        if (!stream.isStream()) continue;
        // Content too large to read through is left alone as well.
        auto found = stream_has_text_operators(stream);
        if (!found || *found) return true;
    }
    return false;
}

}  // namespace zantrel::pdf::ocr
