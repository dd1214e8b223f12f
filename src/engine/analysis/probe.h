// Analysis of one PDF file into its PdfMeta. Reads only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "engine/records.h"

class QPDF;
class QPDFObjectHandle;

namespace zantrel::pdf {

struct InflationTotal;  // engine/document/stream_reading.h

struct ObjectId {
    std::uint32_t number = 0;
    std::uint16_t generation = 0;
    auto operator<=>(const ObjectId&) const = default;
};

Result<PdfMeta> probe(const std::string& path);
bool is_lossy_filter_name(std::string_view name);
bool content_has_text_operators(std::string_view content);

// The same scan over data that comes in pieces: a pair of bytes is judged once
// the byte after it (or the end) is known, so where the pieces split does not matter.
class TextOperatorScan {
public:
    void feed(std::string_view piece);
    // Whether a text operator was found, the data having ended.
    bool finish();
    // Whether one was found already (the rest need not be read).
    bool found() const { return found_; }

private:
    void step(char c);
    void judge(char before, bool has_before, char first, char second, char after);

    std::uint64_t seen_ = 0;
    char before_ = 0, first_ = 0, second_ = 0;
    bool found_ = false;
};
std::vector<ObjectId> collect_reference_ids(QPDFObjectHandle array);

// The content streams a page names directly: one reference, or the references of
// an array; nothing for any other /Contents (an indirect array is not followed).
std::vector<ObjectId> page_content_ids(QPDFObjectHandle page);
// Whether a content stream's data has text operators: its decoded bytes, read in
// pieces, or its stored bytes when its filters do not decode. Fails when the
// data decodes past the inflation limit, or past what is left of `document`'s
// total (shared by the readings of one document), when given.
Result<bool> stream_has_text_operators(QPDFObjectHandle stream, InflationTotal* document = nullptr);
// Whether one of the page's own content streams has text operators, the rule of
// the analysis's text pages, which recognition leaves alone too. Streams that
// cannot be fetched count as none; fails as stream_has_text_operators does.
Result<bool> page_has_text(QPDF& pdf, QPDFObjectHandle page, InflationTotal* document = nullptr);

}  // namespace zantrel::pdf
