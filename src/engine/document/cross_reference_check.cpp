#include "engine/document/cross_reference_check.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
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

// The parameters a predictor's row length depends on. (qpdf leaves out of a
// dictionary's keys those whose value reads as null, as a reference does here.)
constexpr const char* kRowKeys[] = {"/Predictor", "/Columns", "/Colors", "/BitsPerComponent"};

// Every object that parameters refer to, through the definitions known so far.
void collect_references(QPDFObjectHandle value, const std::map<QPDFObjGen, std::vector<QPDFObjectHandle>>& known,
                        std::set<QPDFObjGen>& wanted, int depth) {
    if (depth > 4) return;
    if (value.isIndirect()) {
        const auto found = known.find(value.getObjGen());
        if (found == known.end()) {
            wanted.insert(value.getObjGen());
            return;
        }
        for (const QPDFObjectHandle& definition : found->second)
            collect_references(definition, known, wanted, depth + 1);
    } else if (value.isArray()) {
        for (const QPDFObjectHandle& item : value.aitems()) collect_references(item, known, wanted, depth + 1);
    } else if (value.isDictionary()) {
        for (const char* key : kRowKeys) collect_references(value.getKey(key), known, wanted, depth + 1);
    }
}

// At most this many definitions of one object are read, the last in the file.
constexpr std::size_t kDefinitionLimit = 64;

bool is_regular(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) &&
           std::string_view("()<>[]{}/%").find(c) == std::string_view::npos;
}

// The values the file gives the `wanted` objects wherever it defines them
// ("N G obj", read by qpdf's tokenizer as qpdf reads an object at an offset),
// found in one pass over its bytes. Which definition qpdf takes depends on the
// very sections being checked, so each is one it might read.
std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> read_definitions(const std::shared_ptr<InputSource>& input,
                                                                     const std::set<QPDFObjGen>& wanted,
                                                                     QPDF& context) {
    std::set<int> numbers;
    for (const QPDFObjGen& id : wanted) numbers.insert(id.getObj());
    std::map<QPDFObjGen, std::deque<qpdf_offset_t>> offsets;
    auto look_at = [&](qpdf_offset_t offset) {
        QPDFTokenizer tokenizer;
        input->seek(offset, SEEK_SET);
        auto number = tokenizer.readToken(input, "cross-reference check", true);
        auto generation = tokenizer.readToken(input, "cross-reference check", true);
        auto keyword = tokenizer.readToken(input, "cross-reference check", true);
        if (number.getType() != QPDFTokenizer::tt_integer || generation.getType() != QPDFTokenizer::tt_integer ||
            keyword.getType() != QPDFTokenizer::tt_word || keyword.getValue() != "obj") {
            return;
        }
        const QPDFObjGen id(std::stoi(number.getValue()), std::stoi(generation.getValue()));
        if (!wanted.contains(id)) return;
        auto& found = offsets[id];
        found.push_back(offset);
        if (found.size() > kDefinitionLimit) found.pop_front();
    };
    // A number that starts in the last bytes of a piece is looked at in the next.
    constexpr std::size_t kPiece = 1 << 20, kLongestNumber = 10, kMargin = 16;
    std::string piece(kPiece, '\0');
    qpdf_offset_t next = 0;
    for (;;) {
        // One byte before, to tell whether a number starts there.
        const qpdf_offset_t start = next > 0 ? next - 1 : 0;
        input->seek(start, SEEK_SET);
        const std::size_t got = input->read(piece.data(), kPiece);
        const bool last = got < kPiece;
        const std::size_t limit = last ? got : got - kMargin;
        std::size_t at = static_cast<std::size_t>(next - start);
        while (at < limit) {
            if (!std::isdigit(static_cast<unsigned char>(piece[at])) || (at > 0 && is_regular(piece[at - 1])) ||
                (at == 0 && start > 0)) {
                ++at;
                continue;
            }
            std::size_t end = at;
            while (end < got && std::isdigit(static_cast<unsigned char>(piece[end]))) ++end;
            if (end - at <= kLongestNumber && numbers.contains(static_cast<int>(std::min<long long>(
                                                  std::stoll(piece.substr(at, end - at)), INT_MAX)))) {
                try {
                    look_at(start + static_cast<qpdf_offset_t>(at));
                } catch (const std::exception&) {}
            }
            at = end;
        }
        next = start + static_cast<qpdf_offset_t>(at);
        if (last) break;
    }
    std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> values;
    for (const auto& [id, places] : offsets) {
        for (const qpdf_offset_t offset : places) {
            try {
                QPDFTokenizer tokenizer;
                input->seek(offset, SEEK_SET);
                for (int i = 0; i < 3; ++i) tokenizer.readToken(input, "cross-reference check", true);
                bool empty = false;
                values[id].push_back(
                    QPDFObjectHandle::parse(input, "cross-reference check", tokenizer, empty, nullptr, &context));
            } catch (const std::exception&) {}
        }
    }
    return values;
}

// The largest integer that `value` may stand for, through every definition of
// the objects it refers to; none when it stands for no integer.
std::optional<long long> largest_integer(QPDFObjectHandle value,
                                         const std::map<QPDFObjGen, std::vector<QPDFObjectHandle>>& known, int depth) {
    if (!value.isIndirect()) return value.isInteger() ? std::optional(value.getIntValue()) : std::nullopt;
    const auto found = known.find(value.getObjGen());
    if (depth > 4 || found == known.end()) return std::nullopt;
    std::optional<long long> largest;
    for (const QPDFObjectHandle& definition : found->second) {
        if (auto integer = largest_integer(definition, known, depth + 1); integer && (!largest || *integer > *largest))
            largest = integer;
    }
    return largest;
}

// The direct parameter dictionaries that `value` may stand for, each entry a
// predictor's row length depends on at the largest it may be.
void parameter_candidates(QPDFObjectHandle value, const std::map<QPDFObjGen, std::vector<QPDFObjectHandle>>& known,
                          std::vector<QPDFObjectHandle>& out, int depth) {
    if (depth > 4) return;
    if (value.isIndirect()) {
        if (const auto found = known.find(value.getObjGen()); found != known.end()) {
            for (const QPDFObjectHandle& definition : found->second)
                parameter_candidates(definition, known, out, depth + 1);
        }
    } else if (value.isArray()) {
        for (const QPDFObjectHandle& item : value.aitems()) parameter_candidates(item, known, out, depth + 1);
    } else if (value.isDictionary()) {
        QPDFObjectHandle direct = QPDFObjectHandle::newDictionary();
        for (const char* key : kRowKeys) {
            if (auto integer = largest_integer(value.getKey(key), known, depth + 1))
                direct.replaceKey(key, QPDFObjectHandle::newInteger(*integer));
        }
        out.push_back(direct);
    }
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
    std::vector<QPDFObjectHandle> parameter_sets;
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
        parameter_sets.push_back(dictionary.getKey("/DecodeParms"));
        follow(dictionary.getKey("/Prev"), pending);
        follow(dictionary.getKey("/XRefStm"), pending);
    }
    // Parameters given by reference are read where the file defines them, a few
    // rounds deep for references to references.
    std::map<QPDFObjGen, std::vector<QPDFObjectHandle>> known;
    for (int round = 0; round < 4; ++round) {
        std::set<QPDFObjGen> wanted;
        for (QPDFObjectHandle& parameters : parameter_sets) collect_references(parameters, known, wanted, 0);
        if (wanted.empty()) break;
        try {
            auto found = read_definitions(input, wanted, context);
            for (const QPDFObjGen& id : wanted) known[id] = std::move(found[id]);
        } catch (const std::exception&) {
            break;
        }
    }
    for (QPDFObjectHandle& parameters : parameter_sets) {
        std::vector<QPDFObjectHandle> candidates;
        parameter_candidates(parameters, known, candidates, 0);
        for (QPDFObjectHandle& candidate : candidates) {
            if (const std::uint64_t row = predictor_row_bytes(candidate); row > kPredictorRowLimit) {
                return fail("a cross-reference stream asks for predictor rows of " + std::to_string(row) + " bytes");
            }
        }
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
