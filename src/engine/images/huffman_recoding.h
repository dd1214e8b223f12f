// The Huffman tables of a baseline JPEG computed for its own symbols, as the
// encoder's optimisation computes them, without holding its coefficients: the
// symbols a block codes do not depend on the tables, so they are read twice from
// the entropy-coded data, counted the first time and coded anew the second.
#pragma once

#include <array>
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

// The symbols of such a file's scan in order, as its encoder codes them, with the
// extra bits after each and how often each table's symbols come: a byte and a few
// bits a symbol.
struct ScanSymbols {
    std::vector<std::uint8_t> symbols;
    std::vector<std::uint64_t> extra;  // the extra bits in order, from the high end of each word
    int last_word_bits = 64;           // of the last word, those used
    std::array<std::array<std::array<long, 257>, 4>, 2> counts{};  // by class (0 DC, 1 AC), slot and symbol
};

// The extra bits of ScanSymbols, read in order.
class ExtraBitsReader {
public:
    explicit ExtraBitsReader(const std::vector<std::uint64_t>& words) : words_(words) {}
    std::uint32_t take(int bits) {
        if (bits == 0) return 0;
        const std::uint64_t word = words_[at_] << used_;
        if (used_ + bits < 64) {
            used_ += bits;
            return static_cast<std::uint32_t>(word >> (64 - bits));
        }
        const int rest = used_ + bits - 64;
        const std::uint64_t high = word >> (64 - bits);
        ++at_;
        used_ = rest;
        return static_cast<std::uint32_t>(rest == 0 ? high : high | words_[at_] >> (64 - rest));
    }

private:
    const std::vector<std::uint64_t>& words_;
    std::size_t at_ = 0;
    int used_ = 0;
};

// The same answer as with_computed_huffman_tables, from the symbols of the file's
// scan as its encoder gave them: the coded data is not read.
Result<std::string> with_huffman_tables_for(std::string_view jpeg, const ScanSymbols& symbols);

}  // namespace zantrel::pdf
