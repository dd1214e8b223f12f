// A stream's data read piece by piece through the filters qpdf decodes, so a
// stream that inflates enormously is never held whole and is stopped at a limit.
// Every filter of a chain is its own layer, counted on its way to the next: a
// layer whose output the next one throws away (data after a hex filter's end
// mark, say) is stopped at the limit as well, not inflated without end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace zantrel::pdf {

enum class StreamReading {
    Finished,           // every decoded byte was passed on
    Stopped,            // the reader asked for no more
    OverLimit,          // a layer of the decoding goes on past the limit
    NotDecodable,       // qpdf cannot decode the filters, or the data is damaged
    Cancelled,          // the cancellation flag was set while reading
    OverDocumentLimit,  // the document's readings together go on past its total
};

// A predictor keeps two rows of this size at most; parameters asking for
// longer rows are refused before qpdf allocates them.
inline constexpr std::uint64_t kPredictorRowLimit = std::uint64_t{16} << 20;

// One filter of a chain and its /DecodeParms entry (null when it has none).
struct FilterLayer {
    QPDFObjectHandle filter;
    QPDFObjectHandle parameters;
};

// What the analysis's and the recognition's readings of one document's content
// streams may decode together, every layer counted:
// many streams each just under the limit of one must not multiply it. Eight
// streams at that limit; sane documents decode to a small fraction of it (a
// 2,400-page manual to 6 MB, four 300 dpi colour scans stored as Flate to 104 MB).
inline constexpr std::uint64_t kDocumentInflationLimit = std::uint64_t{4} << 30;

// What a document's readings have decoded so far, shared by them.
struct InflationTotal {
    std::uint64_t limit = kDocumentInflationLimit;
    std::uint64_t spent = 0;
};

// The message for a document whose readings go past their total.
std::string document_inflation_failure(const InflationTotal& total);

// What one reading may cost: no layer passes on more than `limit` bytes, nor
// all layers together more than twice that, nor the document's readings together
// more than `document`'s total, when given; `cancel`, when given, ends it.
struct DecodingBounds {
    std::uint64_t limit;
    const std::atomic<bool>* cancel = nullptr;
    InflationTotal* document = nullptr;
};

// The stream's filters in the order they are undone, each with its parameters,
// as qpdf pairs them; none when /Filter or /DecodeParms is malformed.
Result<std::vector<FilterLayer>> filter_layers(QPDFObjectHandle stream_dictionary);

// The bytes per row that the parameters' predictor needs; 0 without a predictor.
std::uint64_t predictor_row_bytes(QPDFObjectHandle parameters);

// Feeds the stream's stored data through `layers` (qpdf decodes each one, up to
// its specialized filters) and the result to `read` in pieces; `read` answers
// false to stop. After NotDecodable what `read` saw may be incomplete.
StreamReading read_through_layers(QPDFObjectHandle stream, const std::vector<FilterLayer>& layers,
                                  const DecodingBounds& bounds,
                                  const std::function<bool(std::string_view piece)>& read);

// Feeds the stream's data, decoded by its generalized filters (Flate, LZW,
// ASCII85, ASCIIHex), to `read` in pieces; `read` answers false to stop.
// No more than `limit` bytes are ever passed on. Data under any other filter is
// NotDecodable.
StreamReading read_decoded_stream(QPDFObjectHandle stream, std::uint64_t limit,
                                  const std::function<bool(std::string_view piece)>& read,
                                  InflationTotal* document = nullptr);

// Whether decoding could make the stream's data longer than `limit` bytes, judged
// from its stored length and filters alone (no filter expands its input more
// than 4096 times); false for data qpdf would not decode at all.
bool may_decode_past(QPDFObjectHandle stream, std::uint64_t limit);

// Fails, naming the stream, when one of the document's streams decodes to more
// than `limit` bytes in any layer, or asks for predictor rows past the row limit:
// every stream, or only the metadata streams (qpdf's writer decodes those
// whatever it is told, and holds them whole). Streams are bounded one by one,
// never by a document's total: a long book of pictures decodes to gigabytes in
// all, and its writer holds one stream at a time.
Result<void> check_decoded_sizes(QPDF& document, std::uint64_t limit, bool metadata_only);

}  // namespace zantrel::pdf
