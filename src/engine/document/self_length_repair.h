// A stream whose /Length refers to the stream itself cannot be resolved: qpdf
// breaks the loop by reading the whole object as null, so a rewrite would drop
// it. Without that /Length, qpdf finds the stream's end by its keyword instead.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <qpdf/InputSource.hh>
#include <qpdf/QPDF.hh>

namespace zantrel::pdf {

// A stretch of the input that is read as spaces.
struct BlankedRange {
    qpdf_offset_t offset = 0;
    std::size_t length = 0;
};

// The "N G R" of every /Length that names its own stream, in a document read
// from `input` that lost such a stream; empty when nothing was lost that way.
// Only the start of each lost object is read, never the whole input.
std::vector<BlankedRange> self_length_ranges(QPDF& document, InputSource& input);

// `input` as it reads with `ranges` blanked out, same length, so that every
// offset holds.
std::shared_ptr<InputSource> with_ranges_blanked(std::shared_ptr<InputSource> input, std::vector<BlankedRange> ranges);

// The document read again, warnings suppressed, from `source()` (the bytes
// `loaded` was read from) with those /Length entries blanked, when `loaded` lost
// a stream to one; none otherwise.
std::unique_ptr<QPDF> reread_without_self_lengths(QPDF& loaded,
                                                  const std::function<std::shared_ptr<InputSource>()>& source);

}  // namespace zantrel::pdf
