// A stream's data read piece by piece through the filters qpdf decodes, so a
// stream that inflates enormously is never held whole and is stopped at a limit.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace zantrel::pdf {

enum class StreamReading {
    Finished,      // every decoded byte was passed on
    Stopped,       // the reader asked for no more
    OverLimit,     // the decoded data goes on past the limit
    NotDecodable,  // qpdf cannot decode the filters, or the data is damaged
};

// Feeds the stream's data, decoded by its generalized filters (Flate, LZW,
// ASCII85, ASCIIHex), to `read` in pieces; `read` answers false to stop.
// No more than `limit` bytes are ever passed on. After NotDecodable what `read`
// saw may be incomplete or still encoded.
StreamReading read_decoded_stream(QPDFObjectHandle stream, std::uint64_t limit,
                                  const std::function<bool(std::string_view piece)>& read);

// Whether decoding could make the stream's data longer than `limit` bytes, judged
// from its stored length and filters alone (no filter expands its input more
// than 4096 times); false for data qpdf would not decode at all.
bool may_decode_past(QPDFObjectHandle stream, std::uint64_t limit);

// Fails, naming the stream, when one of the document's streams decodes to more
// than `limit` bytes: every stream, or only the metadata streams (qpdf's writer
// decodes those whatever it is told, and holds them whole).
Result<void> check_decoded_sizes(QPDF& document, std::uint64_t limit, bool metadata_only);

}  // namespace zantrel::pdf
