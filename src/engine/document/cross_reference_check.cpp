#include "engine/document/cross_reference_check.h"

#include <cctype>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "engine/document/stream_reading.h"

namespace zantrel::pdf {

namespace {

// qpdf looks for "startxref" this far from the end, and follows no more sections.
constexpr qpdf_offset_t kTailReach = 1054;
constexpr std::size_t kSectionLimit = 4096;

// The offset after the last "startxref" near the end of the input; none when absent.
std::optional<qpdf_offset_t> start_offset(InputSource& input) {
    input.seek(0, SEEK_END);
    const qpdf_offset_t size = input.tell();
    const qpdf_offset_t from = size > kTailReach ? size - kTailReach : 0;
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    input.seek(from, SEEK_SET);
    tail.resize(input.read(tail.data(), tail.size()));
    const std::size_t keyword = tail.rfind("startxref");
    if (keyword == std::string::npos) return std::nullopt;
    std::size_t at = keyword + 9;
    while (at < tail.size() && std::isspace(static_cast<unsigned char>(tail[at]))) ++at;
    qpdf_offset_t offset = 0;
    std::size_t digits = 0;
    while (at < tail.size() && std::isdigit(static_cast<unsigned char>(tail[at])) && digits < 18) {
        offset = offset * 10 + (tail[at++] - '0');
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return offset;
}

// The dictionary of the section at `offset`: a table's trailer, or a stream
// object's dictionary; null when there is neither.
QPDFObjectHandle section_dictionary(const std::shared_ptr<InputSource>& input, qpdf_offset_t offset, QPDF& context) {
    QPDFTokenizer tokenizer;
    input->seek(offset, SEEK_SET);
    auto first = tokenizer.readToken(input, "cross-reference check", true);
    if (first.getType() == QPDFTokenizer::tt_word && first.getValue() == "xref") {
        class Trailer : public InputSource::Finder {
        public:
            bool check() override { return true; }
        } finder;
        if (!input->findFirst("trailer", offset, 0, finder)) return QPDFObjectHandle::newNull();
        input->seek(7, SEEK_CUR);
    } else {
        auto generation = tokenizer.readToken(input, "cross-reference check", true);
        auto keyword = tokenizer.readToken(input, "cross-reference check", true);
        if (first.getType() != QPDFTokenizer::tt_integer || generation.getType() != QPDFTokenizer::tt_integer ||
            keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "obj") {
            return QPDFObjectHandle::newNull();
        }
    }
    bool empty = false;
    return QPDFObjectHandle::parse(input, "cross-reference check", tokenizer, empty, nullptr, &context);
}

void follow(QPDFObjectHandle value, std::vector<qpdf_offset_t>& pending) {
    if (value.isInteger() && value.getIntValue() >= 0) pending.push_back(value.getIntValue());
}

}  // namespace

Result<void> check_cross_reference_streams(const std::shared_ptr<InputSource>& input) {
    // References in the dictionaries resolve in an empty document, to null.
    QPDF context;
    context.setSuppressWarnings(true);
    context.emptyPDF();
    std::vector<qpdf_offset_t> pending;
    try {
        auto start = start_offset(*input);
        if (!start) return {};
        pending.push_back(*start);
    } catch (const std::exception&) {
        return {};
    }
    std::set<qpdf_offset_t> seen;
    while (!pending.empty() && seen.size() < kSectionLimit) {
        const qpdf_offset_t offset = pending.back();
        pending.pop_back();
        if (!seen.insert(offset).second) continue;
        QPDFObjectHandle dictionary;
        try {
            dictionary = section_dictionary(input, offset, context);
        } catch (const std::exception&) {
            continue;
        }
        if (!dictionary.isDictionary()) continue;
        QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
        std::vector<QPDFObjectHandle> entries;
        if (parameters.isArray()) {
            for (auto& entry : parameters.aitems()) entries.push_back(entry);
        } else {
            entries.push_back(parameters);
        }
        for (QPDFObjectHandle& entry : entries) {
            if (const std::uint64_t row = predictor_row_bytes(entry); row > kPredictorRowLimit) {
                return fail("a cross-reference stream asks for predictor rows of " + std::to_string(row) + " bytes");
            }
        }
        follow(dictionary.getKey("/Prev"), pending);
        follow(dictionary.getKey("/XRefStm"), pending);
    }
    return {};
}

void refuse_hostile_cross_references(const std::string& path) {
    std::shared_ptr<InputSource> input;
    try {
        input = std::make_shared<FileInputSource>(path.c_str());
    } catch (const std::exception&) {
        return;  // qpdf tells why it cannot open the file
    }
    if (auto checked = check_cross_reference_streams(input); !checked) {
        throw QPDFExc(qpdf_e_damaged_pdf, path, "", 0, checked.error());
    }
}

}  // namespace zantrel::pdf
