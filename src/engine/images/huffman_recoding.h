// The Huffman tables of a baseline JPEG computed for its own symbols, as the
// encoder's optimisation computes them, without holding its coefficients: the
// symbols a block codes do not depend on the tables, so they are read twice from
// the entropy-coded data, counted the first time and coded anew the second.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace zantrel::pdf {

// `jpeg` is a baseline JPEG of one scan, without restart markers, as the encoder
// here writes it with the standard tables. The answer is the file the encoder
// writes with tables computed for the image: the same bytes but for the tables and
// the entropy-coded data, and the same coefficients.
Result<std::string> with_computed_huffman_tables(std::string_view jpeg);

// The symbols of such a file's scan in order, each with its class (0 DC, 1 AC), its
// table's slot and the extra bits after it, as the encoder codes them.
struct ScanSymbols {
    std::vector<std::uint32_t> packed;  // see packed_symbol
};

inline std::uint32_t packed_symbol(int table_class, int slot, int symbol, std::uint32_t extra, int extra_bits) {
    return static_cast<std::uint32_t>(table_class * 4 + slot) << 28 | static_cast<std::uint32_t>(extra_bits) << 24 |
           static_cast<std::uint32_t>(symbol) << 16 | extra;
}

// The same answer as with_computed_huffman_tables, from the symbols of the file's
// scan as its encoder gave them: the coded data is not read.
Result<std::string> with_huffman_tables_for(std::string_view jpeg, const ScanSymbols& symbols);

}  // namespace zantrel::pdf
