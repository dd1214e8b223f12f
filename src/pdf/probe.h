// Analysis of one PDF file into its PdfMeta. Reads only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pdf/records.h"

class QPDFObjectHandle;

namespace zantrel::pdf {

struct ObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    auto operator<=>(const ObjectId&) const = default;
};

Result<PdfMeta> probe(const std::string& path);
bool is_lossy_filter_name(std::string_view name);
bool content_has_text_operators(std::string_view content);
std::vector<ObjectId> collect_reference_ids(QPDFObjectHandle array);

// The content streams a page names directly: one reference, or the references of
// an array; nothing for any other /Contents (an indirect array is not followed).
std::vector<ObjectId> page_content_ids(QPDFObjectHandle page);
// Whether a content stream's data has text operators: its decoded bytes, read in
// pieces, or its stored bytes when its filters do not decode. Fails when the
// data decodes past the inflation limit.
Result<bool> stream_has_text_operators(QPDFObjectHandle stream);

}  // namespace zantrel::pdf
