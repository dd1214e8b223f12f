// The Huffman tables of a baseline JPEG computed for its own symbols, as the
// encoder's optimisation computes them, without holding its coefficients: the
// symbols a block codes do not depend on the tables, so they are read twice from
// the entropy-coded data, counted the first time and coded anew the second.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace zantrel::pdf {

// `jpeg` is a baseline JPEG of one scan, without restart markers, as the encoder
// here writes it with the standard tables. The answer is the file the encoder
// writes with tables computed for the image: the same bytes but for the tables and
// the entropy-coded data, and the same coefficients.
Result<std::string> with_computed_huffman_tables(std::string_view jpeg);

}  // namespace zantrel::pdf
