// Image streams whose data passes through more than one filter, such as a JPEG
// that was deflated once more: every general-purpose filter of the chain is
// undone, so the image decoders see only the image coding that is left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"
#include "engine/document/stream_reading.h"

namespace zantrel::pdf {

struct UnfilteredImageData {
    // "DCTDecode" or "JPXDecode" when that coding ends the chain; empty when the
    // chain held general-purpose filters only and `bytes` are the raw samples,
    // predictors already undone.
    std::string image_coding;
    std::vector<std::uint8_t> bytes;
};

// Whether /Filter names more than one filter.
bool has_filter_chain(QPDFObjectHandle stream_dictionary);

// The stream's data with every filter but a final image coding undone. Fails when a
// filter other than the general-purpose ones comes before the last, or when the data
// does not decode or one of its layers would grow past the bounds.
Result<UnfilteredImageData> undo_filter_chain(QPDFObjectHandle stream, const DecodingBounds& bounds);

}  // namespace zantrel::pdf
