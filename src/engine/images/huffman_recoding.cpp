/*
 * Rewrites a baseline JPEG of one scan so that its Huffman tables fit the symbols the scan
 * actually uses. scan_file_of walks the segments up to the scan and records the tables, the frame
 * and scan layout and the bounds of the coded data. for_each_symbol then decodes that data block
 * by block through for_each_block and BitReader, and the counts it gathers feed computed_table.
 * rebuilt writes the file back with each table segment regenerated in place and re-codes the
 * symbols through BitWriter.
 */
#include "engine/images/huffman_recoding.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

namespace zantrel::pdf {

namespace {

constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kBaselineFrame = 0xC0;
constexpr std::uint8_t kHuffmanTables = 0xC4;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kRestartInterval = 0xDD;

// Coded data up to this size has its symbols kept between the two readings
// (about 4 bytes for every 5 bits of data, over six times the data): beyond, it is
// read twice, which costs less than holding that for each image in flight.
constexpr std::size_t kKeptSymbolsLimit = std::size_t{1} << 18;

// DC and AC tables, each in one of four slots.
constexpr int kClasses = 2;
constexpr int kSlots = 4;

// One table as a table segment gives it: bits[0] stays unused, and values holds bits[1] + ... +
// bits[16] symbols, shortest codes first.
struct HuffmanTable {
    std::array<std::uint8_t, 17> bits{};  // bits[n]: how many codes are n bits long
    std::vector<std::uint8_t> values;     // the symbols, by code
    bool defined = false;
};

using Counts = std::array<long, 257>;

// Codes are given out in order of length, and within one length in the order of the values.
struct EncodingTable {
    std::array<std::uint32_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};

// Each length's codes continue from the previous length's next code, shifted left one bit. With
// bits[2] = 2 and bits[3] = 1 the values get 00, 01 and 100. Symbols not in the table keep length
// 0.
EncodingTable encoding_of(const HuffmanTable& table) {
    EncodingTable out;
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int n = 1; n <= 16; ++n) {
        for (int i = 0; i < table.bits[n]; ++i, ++k, ++code) {
            out.code[table.values[k]] = code;
            out.length[table.values[k]] = static_cast<std::uint8_t>(n);
        }
        code <<= 1;
    }
    return out;
}

constexpr int kLookupBits = 9;

struct DecodingTable {
    // For each run of kLookupBits bits, the symbol whose code starts it and that code's
    // length; 0 when the code is longer.
    std::array<std::uint8_t, 1 << kLookupBits> lookup_length{};
    std::array<std::uint8_t, 1 << kLookupBits> lookup_symbol{};
    // max_code[n] is the largest n-bit code, or -1 when there is none; a longer code is read while
    // the code so far exceeds it. first_code[n] and first_index[n] map an n-bit code to its place
    // in values.
    std::array<std::int32_t, 18> max_code{};
    std::array<std::int32_t, 17> first_code{};
    std::array<std::int32_t, 17> first_index{};
    std::vector<std::uint8_t> values;
};

// Gives nothing when the bit counts name more codes than their lengths can hold. For example, with
// bits[1] = 3 the third one-bit code would be 2, which needs two bits.
std::optional<DecodingTable> decoding_of(const HuffmanTable& table) {
    DecodingTable out;
    out.values = table.values;
    std::int32_t code = 0, index = 0;
    for (int n = 1; n <= 16; ++n) {
        out.first_code[n] = code;
        out.first_index[n] = index;
        for (int i = 0; i < table.bits[n]; ++i, ++code, ++index) {
            if (n <= kLookupBits) {
                const int shift = kLookupBits - n;
                // A code of n bits, up to kLookupBits, fills every entry that begins with it, so
                // the 2-bit code 01 takes entries 128 through 255.
                for (int fill = 0; fill < (1 << shift); ++fill) {
                    const int at = (code << shift) | fill;
                    if (at >= (1 << kLookupBits)) return std::nullopt;
                    out.lookup_length[at] = static_cast<std::uint8_t>(n);
                    out.lookup_symbol[at] = table.values[index];
                }
            }
        }
        out.max_code[n] = table.bits[n] == 0 ? -1 : code - 1;
        // Here code is one past the last n-bit code, so a value above 2^n means the counts
        // overflowed n bits.
        if (code > (1 << n)) return std::nullopt;
        code <<= 1;
    }
    out.max_code[17] = INT32_MAX;
    return out;
}

// The entropy-coded bytes, read a bit at a time: a stuffed zero after 0xFF is
// dropped, and past the closing marker the data reads as zero bits.
class BitReader {
public:
    BitReader(const std::uint8_t* begin, const std::uint8_t* end) : at_(begin), end_(end) {}

    // Gives the next count bits, 1 to 32, without consuming them; after fill runs, more than 56
    // bits are held.
    std::uint32_t peek(int count) {
        if (held_ < count) fill();
        return static_cast<std::uint32_t>(buffer_ >> (64 - count));
    }
    void skip(int count) {
        buffer_ <<= count;
        held_ -= count;
    }
    std::uint32_t take(int count) {
        // peek(0) would shift the 64-bit buffer by 64, which C++ leaves undefined, so zero extra
        // bits return 0 here.
        if (count == 0) return 0;
        const std::uint32_t value = peek(count);
        skip(count);
        return value;
    }
    // Whether bits past the data were read.
    bool overran() const { return past_end_ * 8 > held_; }

private:
    // Bits sit left-aligned in buffer_, and held_ counts its valid top bits; new bytes go just
    // below them.
    void fill() {
        while (held_ <= 56) {
            // Whole bytes at once while none of the next eight is 0xFF.
            if (end_ - at_ >= 8) {
                std::uint64_t word = 0;
                for (int i = 0; i < 8; ++i) word = word << 8 | at_[i];
                const std::uint64_t inverted = ~word;
                // The result is nonzero exactly when some byte of inverted is zero, that is, when
                // some byte of word is 0xFF.
                if (((inverted - 0x0101010101010101u) & ~inverted & 0x8080808080808080u) == 0) {
                    // Only whole bytes that fit are taken. With 10 bits held, 6 bytes are placed
                    // below them and 58 bits are then held.
                    const int bytes = (64 - held_) / 8;
                    buffer_ |= (word >> (64 - 8 * bytes)) << (64 - held_ - 8 * bytes);
                    at_ += bytes;
                    held_ += 8 * bytes;
                    continue;
                }
            }
            std::uint8_t byte = 0;
            if (at_ < end_) {
                byte = *at_++;
                if (byte == kMarker) {
                    if (at_ < end_ && *at_ == 0) ++at_;
                }
            } else {
                // Past end_, zero bytes are supplied and counted rather than read, which is what
                // overran() measures.
                ++past_end_;
            }
            buffer_ |= std::uint64_t{byte} << (56 - held_);
            held_ += 8;
        }
    }

    const std::uint8_t* at_;
    const std::uint8_t* end_;
    std::uint64_t buffer_ = 0;
    int held_ = 0;
    // overran() compares these bytes with the bits still held: with one such byte and 5 bits held,
    // 3 padding bits were consumed.
    long past_end_ = 0;
};

// Bits are gathered 32 at a time and written out with a stuffed zero after each 0xFF.
class BitWriter {
public:
    // `expected` bytes are made room for at once.
    BitWriter(std::string& out, std::size_t expected) : out_(out), start_(out.size()) {
        // The string is grown up front and written by index. written_ counts the bytes used, and
        // flush trims the rest.
        out_.resize(start_ + expected);
    }
    // Up to 32 bits, of which the first `count` are used.
    void put(std::uint32_t bits, int count) {
        // bits is ORed in unmasked, so everything above the low count bits must be zero. The
        // callers here send at most a 16-bit code plus 15 extra bits, so held_ stays below 64.
        buffer_ = (buffer_ << count) | bits;
        held_ += count;
        if (held_ >= 32) {
            held_ -= 32;
            emit(static_cast<std::uint32_t>(buffer_ >> held_));
        }
    }
    // The last byte is filled with one bits; the file's text ends where the data does.
    void flush() {
        // Seven one bits finish any partial byte, and the bits left under a byte are padding only.
        // For example, with 3 bits held one byte goes out and 2 bits are dropped.
        put(0x7F, 7);
        while (held_ >= 8) {
            held_ -= 8;
            byte(static_cast<std::uint8_t>(buffer_ >> held_));
        }
        out_.resize(start_ + written_);
    }

private:
    void room(std::size_t bytes) {
        if (start_ + written_ + bytes > out_.size()) out_.resize(std::max(out_.size() * 2, start_ + written_ + bytes));
    }
    void byte(std::uint8_t value) {
        room(2);
        out_[start_ + written_++] = static_cast<char>(value);
        // A 0xFF data byte is followed by a stuffed zero, the form BitReader drops again.
        if (value == kMarker) out_[start_ + written_++] = '\0';
    }
    void emit(std::uint32_t word) {
        // No byte of the word is 0xFF: it goes out as it is.
        const std::uint32_t inverted = ~word;
        if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) == 0) {
            room(4);
            char* at = out_.data() + start_ + written_;
            at[0] = static_cast<char>(word >> 24);
            at[1] = static_cast<char>(word >> 16);
            at[2] = static_cast<char>(word >> 8);
            at[3] = static_cast<char>(word);
            written_ += 4;
            return;
        }
        for (int shift = 24; shift >= 0; shift -= 8) byte(static_cast<std::uint8_t>(word >> shift));
    }

    std::string& out_;
    std::size_t start_;
    std::size_t written_ = 0;
    std::uint64_t buffer_ = 0;
    int held_ = 0;
};

// A frame component: its identifier, its sampling factors (1 to 4, checked when read) and, once
// matched in the scan, its DC and AC table slots.
struct Component {
    int id = 0;
    int h = 1, v = 1;
    int dc_slot = 0, ac_slot = 0;
};

struct Layout {
    int width = 0, height = 0;
    std::vector<Component> frame;
    std::vector<Component> scan;  // the components of the scan, in its order
};

// The blocks of the scan, in order, each by the component it belongs to.
template <class Visit>
bool for_each_block(const Layout& layout, const Visit& visit) {
    int h_max = 1, v_max = 1;
    for (const Component& c : layout.frame) {
        h_max = std::max(h_max, c.h);
        v_max = std::max(v_max, c.v);
    }
    auto ceil_div = [](long a, long b) { return (a + b - 1) / b; };
    // A one-component scan is not interleaved and covers only that component's samples. A 100 by
    // 50 image with h = v = 1 has 13 by 7 = 91 blocks.
    if (layout.scan.size() == 1) {
        const Component& c = layout.scan[0];
        const long columns = ceil_div(ceil_div(long{layout.width} * c.h, h_max), 8);
        const long rows = ceil_div(ceil_div(long{layout.height} * c.v, v_max), 8);
        for (long i = 0; i < columns * rows; ++i) {
            if (!visit(c)) return false;
        }
        return true;
    }
    // Interleaved scans go by MCU, each with h times v blocks of every component in scan order. Y
    // at 2 by 2 and Cb, Cr at 1 by 1 over 100 by 50 gives 7 by 4 = 28 MCUs of 6 blocks each.
    const long units = ceil_div(layout.width, 8L * h_max) * ceil_div(layout.height, 8L * v_max);
    for (long i = 0; i < units; ++i) {
        for (const Component& c : layout.scan) {
            for (int b = 0; b < c.h * c.v; ++b) {
                if (!visit(c)) return false;
            }
        }
    }
    return true;
}

// Every symbol of the entropy-coded data with the extra bits that follow it, by
// class (0 DC, 1 AC) and slot.
template <class OnSymbol>
bool for_each_symbol(const Layout& layout,
                     const std::array<std::array<std::optional<DecodingTable>, kSlots>, 2>& tables,
                     const std::uint8_t* begin, const std::uint8_t* end, const OnSymbol& on_symbol) {
    BitReader reader(begin, end);
    // Codes up to kLookupBits bits resolve with one lookup. Longer ones extend the 9-bit prefix
    // one bit at a time, and a code still unmatched past 16 bits gives -1.
    auto decode = [&](const DecodingTable& table) -> int {
        const std::uint32_t ahead = reader.peek(kLookupBits);
        if (const int length = table.lookup_length[ahead]; length != 0) {
            reader.skip(length);
            return table.lookup_symbol[ahead];
        }
        std::int32_t code = static_cast<std::int32_t>(reader.take(kLookupBits));
        int n = kLookupBits;
        while (code > table.max_code[n]) {
            code = (code << 1) | static_cast<std::int32_t>(reader.take(1));
            if (++n > 16) return -1;
        }
        return table.values[static_cast<std::size_t>(table.first_index[n] + code - table.first_code[n])];
    };
    const bool walked = for_each_block(layout, [&](const Component& c) {
        const DecodingTable& dc = *tables[0][c.dc_slot];
        const DecodingTable& ac = *tables[1][c.ac_slot];
        const int size = decode(dc);
        // A DC symbol is the bit count of the difference that follows. Sizes above 15 are refused,
        // since the packed form holds the extra-bit count in four bits.
        if (size < 0 || size > 15) return false;
        on_symbol(0, c.dc_slot, size, reader.take(size), size);
        for (int k = 1; k < 64;) {
            const int symbol = decode(ac);
            if (symbol < 0) return false;
            // The high nibble is the zero run and the low nibble the extra-bit count. Any symbol
            // without extra bits other than 0xF0 closes the block, and a block that reaches 64
            // coefficients ends without one.
            const int run = symbol >> 4, bits = symbol & 15;
            on_symbol(1, c.ac_slot, symbol, reader.take(bits), bits);
            if (bits == 0 && run != 15) break;  // the end of the block
            k += run + 1;
            if (k > 64) return false;
        }
        // Checking after each block stops a truncated scan before it walks on through padding
        // zeros.
        return !reader.overran();
    });
    return walked && !reader.overran();
}

// The table the encoder computes from the counts of its symbols (Rec. ITU-T T.81
// Annex K.2): Huffman's procedure with a reserved symbol, so that no code is all
// ones, and codes over 16 bits folded back, ties going to the larger symbol.
HuffmanTable computed_table(Counts freq) {
    // freq is a copy and is merged in place. Each round takes the two least counts still alive,
    // folds c2's count into c1 and adds one to the size of every symbol on both chains, which next
    // links into one list.
    constexpr int kMaxLength = 32;
    std::array<int, kMaxLength + 1> bits{};
    std::array<int, 257> size{};
    std::array<int, 257> next{};
    next.fill(-1);
    freq[256] = 1;
    for (;;) {
        int c1 = -1, c2 = -1;
        long v = 1000000000L;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] != 0 && freq[i] <= v) {
                v = freq[i];
                c1 = i;
            }
        }
        v = 1000000000L;
        for (int i = 0; i <= 256; ++i) {
            if (freq[i] != 0 && freq[i] <= v && i != c1) {
                v = freq[i];
                c2 = i;
            }
        }
        // c2 stays -1 once one tree remains. If only one symbol was used, it and 256 merge once
        // with size 1, so after the reserved code is removed that symbol's code is the single bit
        // 0.
        if (c2 < 0) break;
        freq[c1] += freq[c2];
        freq[c2] = 0;
        ++size[c1];
        while (next[c1] >= 0) {
            c1 = next[c1];
            ++size[c1];
        }
        next[c1] = c2;
        ++size[c2];
        while (next[c2] >= 0) {
            c2 = next[c2];
            ++size[c2];
        }
    }
    for (int i = 0; i <= 256; ++i) {
        // Sizes above 32 are counted at 32, and the folding below brings them down to 16 as well.
        if (size[i] != 0) ++bits[std::min(size[i], kMaxLength)];
    }
    int n = kMaxLength;
    // Two codes of length n become one of length n - 1. A code at j, the longest length below n -
    // 1 that has any, splits into two of length j + 1, so the counts still fill the code space.
    for (; n > 16; --n) {
        while (bits[n] > 0) {
            int j = n - 2;
            while (bits[j] == 0) --j;
            bits[n] -= 2;
            bits[n - 1] += 1;
            bits[j + 1] += 2;
            bits[j] -= 1;
        }
    }
    while (bits[n] == 0) --n;
    bits[n] -= 1;  // the reserved symbol
    HuffmanTable table;
    table.defined = true;
    for (int i = 1; i <= 16; ++i) table.bits[i] = static_cast<std::uint8_t>(bits[i]);
    // Values go by code length, and by symbol within a length, which is the order encoding_of
    // assumes; symbol 256 is left out.
    for (int length = 1; length <= kMaxLength; ++length) {
        for (int symbol = 0; symbol <= 255; ++symbol) {
            if (size[symbol] == length) table.values.push_back(static_cast<std::uint8_t>(symbol));
        }
    }
    return table;
}

std::uint32_t two_bytes(const std::uint8_t* at) { return std::uint32_t{at[0]} << 8 | at[1]; }

void append_two_bytes(std::string& out, std::size_t value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

Error not_ours() { return fail("JPEG tables not computed: not a baseline JPEG of one scan"); }

}  // namespace

namespace {

// What the file holds up to its entropy-coded data, and where that data lies.
struct ScanFile {
    std::array<std::array<HuffmanTable, kSlots>, kClasses> tables;
    struct TableSegment {
        std::size_t begin, end;
        std::vector<std::pair<int, int>> defines;  // class and slot, in order
    };
    // Each table segment's place and its definitions in order, so rebuilt can write the segment
    // again where it stood.
    std::vector<TableSegment> table_segments;
    Layout layout;
    std::size_t scan_begin = 0, scan_end = 0;
};

// Walks the marker segments from the start-of-image marker to the scan header. Unknown segments,
// such as quantization tables, are skipped by their length.
Result<ScanFile> scan_file_of(std::string_view jpeg) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const std::size_t size = jpeg.size();
    if (size < 4 || data[0] != kMarker || data[1] != kStartOfImage) return not_ours();

    // The segments up to the scan: where each table is defined, the frame and the scan.
    ScanFile file;
    auto& tables = file.tables;
    Layout& layout = file.layout;
    std::size_t at = 2, scan_begin = 0;
    while (scan_begin == 0) {
        if (at + 4 > size || data[at] != kMarker) return not_ours();
        const std::uint8_t marker = data[at + 1];
        const std::size_t length = two_bytes(data + at + 2);
        // The length counts its own two bytes but not the marker, so a segment spans 2 + length
        // bytes.
        if (length < 2 || at + 2 + length > size) return not_ours();
        const std::uint8_t* body = data + at + 4;
        const std::size_t body_size = length - 2;
        if (marker == kHuffmanTables) {
            ScanFile::TableSegment segment{at, at + 2 + length, {}};
            for (std::size_t p = 0; p < body_size;) {
                if (p + 17 > body_size) return not_ours();
                const int kind = body[p] >> 4, slot = body[p] & 15;
                if (kind >= kClasses || slot >= kSlots) return not_ours();
                HuffmanTable& table = tables[kind][slot];
                // A later definition of the same class and slot replaces the earlier one; each
                // segment still lists every definition it holds.
                table = HuffmanTable{};
                table.defined = true;
                std::size_t count = 0;
                for (int n = 1; n <= 16; ++n) count += table.bits[n] = body[p + n];
                if (count > 256 || p + 17 + count > body_size) return not_ours();
                table.values.assign(body + p + 17, body + p + 17 + count);
                segment.defines.emplace_back(kind, slot);
                p += 17 + count;
            }
            file.table_segments.push_back(std::move(segment));
        } else if (marker == kBaselineFrame) {
            // Only 8-bit samples are accepted, and the frame gives the height before the width.
            if (body_size < 6 || body[0] != 8) return not_ours();
            layout.height = static_cast<int>(two_bytes(body + 1));
            layout.width = static_cast<int>(two_bytes(body + 3));
            const int count = body[5];
            if (count < 1 || body_size < 6u + 3u * count || layout.width == 0 || layout.height == 0) return not_ours();
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* c = body + 6 + 3 * i;
                if ((c[1] >> 4) < 1 || (c[1] >> 4) > 4 || (c[1] & 15) < 1 || (c[1] & 15) > 4) return not_ours();
                layout.frame.push_back({c[0], c[1] >> 4, c[1] & 15, 0, 0});
            }
        } else if (marker == kStartOfScan) {
            if (body_size < 1) return not_ours();
            const int count = body[0];
            // The scan header must be exactly 4 + 2 x count bytes and cover coefficients 0 through
            // 63 with both approximation nibbles zero.
            if (count < 1 || count > 4 || body_size != 4u + 2u * count) return not_ours();
            const std::uint8_t* end = body + 1 + 2 * count;
            if (end[0] != 0 || end[1] != 63 || end[2] != 0) return not_ours();
            for (int i = 0; i < count; ++i) {
                const std::uint8_t* c = body + 1 + 2 * i;
                const int dc = c[1] >> 4, ac = c[1] & 15;
                // The tables a component names must already be defined, since nothing after the
                // scan header is parsed.
                if (dc >= kSlots || ac >= kSlots || !tables[0][dc].defined || !tables[1][ac].defined) return not_ours();
                auto found = std::find_if(layout.frame.begin(), layout.frame.end(),
                                          [&](const Component& f) { return f.id == c[0]; });
                if (found == layout.frame.end()) return not_ours();
                Component component = *found;
                component.dc_slot = dc;
                component.ac_slot = ac;
                layout.scan.push_back(component);
            }
            scan_begin = at + 2 + length;
        } else if (marker == kRestartInterval) {
            // Only a zero restart interval passes, as the scan is decoded and rewritten as one run
            // with no restart markers.
            if (body_size != 2 || two_bytes(body) != 0) return not_ours();
        } else if ((marker & 0xF0) == 0xC0 && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Frame markers other than the baseline one are refused; the markers the condition
            // leaves out are skipped like any other segment.
            return not_ours();  // another kind of frame
        }
        at += 2 + length;
    }
    // The single scan must name as many components as the frame declares.
    if (layout.frame.empty() || layout.scan.size() != layout.frame.size()) return not_ours();

    // The entropy-coded data ends at the first marker that is not a stuffed zero.
    std::size_t scan_end = scan_begin;
    while (scan_end + 1 < size && !(data[scan_end] == kMarker && data[scan_end + 1] != 0)) ++scan_end;
    // A scan with no marker after it is refused, as is one whose last byte is a lone 0xFF. On
    // success, scan_end points at the marker's 0xFF.
    if (scan_end + 1 >= size) return not_ours();

    file.scan_begin = scan_begin;
    file.scan_end = scan_end;
    return file;
}

// The file with tables computed from `counts` and its symbols coded with them, as
// `emit` hands them to the writer.
template <class Emit>
std::string rebuilt(std::string_view jpeg, ScanFile& file,
                    const std::array<std::array<Counts, kSlots>, kClasses>& counts, std::size_t expected_bytes,
                    const Emit& emit) {
    // Tables are overwritten only for the slots the scan uses; the others keep their parsed
    // contents and are written back unchanged.
    auto& tables = file.tables;
    std::array<std::array<EncodingTable, kSlots>, kClasses> encoding;
    std::array<std::array<bool, kSlots>, kClasses> used{};
    for (const Component& c : file.layout.scan) {
        used[0][c.dc_slot] = true;
        used[1][c.ac_slot] = true;
    }
    for (int kind = 0; kind < kClasses; ++kind) {
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!used[kind][slot]) continue;
            tables[kind][slot] = computed_table(counts[kind][slot]);
            encoding[kind][slot] = encoding_of(tables[kind][slot]);
        }
    }

    std::string out;
    out.reserve(jpeg.size());
    std::size_t copied = 0;
    for (const ScanFile::TableSegment& segment : file.table_segments) {
        out.append(jpeg.substr(copied, segment.begin - copied));
        std::size_t length = 2;
        // Each segment's new length follows the new value counts. One table of 12 values and one
        // of 162 give 2 + 29 + 179 = 210.
        for (auto [kind, slot] : segment.defines) length += 17 + tables[kind][slot].values.size();
        out += static_cast<char>(kMarker);
        out += static_cast<char>(kHuffmanTables);
        append_two_bytes(out, length);
        for (auto [kind, slot] : segment.defines) {
            const HuffmanTable& table = tables[kind][slot];
            out += static_cast<char>(kind << 4 | slot);
            for (int n = 1; n <= 16; ++n) out += static_cast<char>(table.bits[n]);
            out.append(table.values.begin(), table.values.end());
        }
        copied = segment.end;
    }
    out.append(jpeg.substr(copied, file.scan_begin - copied));
    // The 64 bytes over the estimate leave room for stuffed zeros and padding before the string
    // has to grow.
    BitWriter writer(out, expected_bytes + 64);
    // An empty string signals failure to the callers; a successful file is never empty, since it
    // begins with the copied header bytes.
    if (!emit(writer, encoding)) return {};
    writer.flush();
    out.append(jpeg.substr(file.scan_end));
    return out;
}

void put_packed(BitWriter& writer, const std::array<std::array<EncodingTable, kSlots>, kClasses>& encoding,
                const std::vector<std::uint32_t>& packed) {
    for (const std::uint32_t symbol_and_bits : packed) {
        // Each entry holds the class at bit 30, the slot at bits 28 and 29, the extra-bit count at
        // 24 to 27, the symbol at 16 to 23 and the extra bits below. AC slot 1, symbol 0x23 and
        // extra bits 101 pack as 0x53230005.
        const EncodingTable& table = encoding[symbol_and_bits >> 30][(symbol_and_bits >> 28) & 3];
        const int extra_bits = static_cast<int>((symbol_and_bits >> 24) & 15);
        const std::size_t symbol = (symbol_and_bits >> 16) & 0xFF;
        writer.put(table.code[symbol] << extra_bits | (symbol_and_bits & 0xFFFF), table.length[symbol] + extra_bits);
    }
}

}  // namespace

// Decodes the scan with the file's own tables and counts every symbol, then re-codes the scan with
// tables computed from those counts.
Result<std::string> with_computed_huffman_tables(std::string_view jpeg) {
    auto file = scan_file_of(jpeg);
    if (!file) return fail(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(jpeg.data());
    const auto& tables = file->tables;
    const Layout& layout = file->layout;
    const std::size_t scan_begin = file->scan_begin, scan_end = file->scan_end;
    std::array<std::array<std::optional<DecodingTable>, kSlots>, kClasses> decoding;
    for (int kind = 0; kind < kClasses; ++kind) {
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!tables[kind][slot].defined) continue;
            decoding[kind][slot] = decoding_of(tables[kind][slot]);
            // A defined slot that cannot be made into a decoding table fails the whole file, even
            // when the scan never uses it.
            if (!decoding[kind][slot]) return not_ours();
        }
    }
    // Up to a size, the symbols are kept as they are counted, each with its table and
    // extra bits in 32 bits, so that coding them anew reads nothing again.
    const std::size_t coded = scan_end - scan_begin;
    // The limit is 262144 bytes of coded data. Up to it, each symbol is packed while counting,
    // with two entries reserved per coded byte.
    const bool keep = coded <= kKeptSymbolsLimit;
    std::vector<std::uint32_t> kept;
    if (keep) kept.reserve(coded * 2);
    std::array<std::array<Counts, kSlots>, kClasses> counts{};
    const bool counted = for_each_symbol(layout, decoding, data + scan_begin, data + scan_end,
                                         [&](int kind, int slot, int symbol, std::uint32_t extra, int extra_bits) {
                                             ++counts[kind][slot][static_cast<std::size_t>(symbol)];
                                             if (keep) {
                                                 kept.push_back(static_cast<std::uint32_t>(kind * kSlots + slot) << 28 |
                                                                static_cast<std::uint32_t>(extra_bits) << 24 |
                                                                static_cast<std::uint32_t>(symbol) << 16 | extra);
                                             }
                                         });
    if (!counted) return not_ours();

    using Encoding = std::array<std::array<EncodingTable, kSlots>, kClasses>;
    std::string out;
    if (keep) {
        out = rebuilt(jpeg, *file, counts, coded, [&](BitWriter& writer, const Encoding& encoding) {
            put_packed(writer, encoding, kept);
            return true;
        });
    } else {
        out = rebuilt(jpeg, *file, counts, coded, [&](BitWriter& writer, const Encoding& encoding) {
            return for_each_symbol(layout, decoding, data + scan_begin, data + scan_end,
                                   [&](int kind, int slot, int symbol, std::uint32_t extra, int extra_bits) {
                                       const EncodingTable& table = encoding[kind][slot];
                                       const auto s = static_cast<std::size_t>(symbol);
                                       writer.put(table.code[s] << extra_bits | extra, table.length[s] + extra_bits);
                                   });
        });
    }
    if (out.empty()) return not_ours();
    return out;
}

// Codes the scan from the caller's counts, symbols and extra bits instead of decoding it. The
// symbols must follow the file's block order: a DC size, then AC symbols up to each block's end.
Result<std::string> with_huffman_tables_for(std::string_view jpeg, const ScanSymbols& scan) {
    auto file = scan_file_of(jpeg);
    if (!file) return fail(file.error());
    const Layout& layout = file->layout;
    std::array<std::array<Counts, kSlots>, kClasses> counts{};
    // Index 256 is copied too, but computed_table sets that reserved count to 1 whatever it holds.
    for (int kind = 0; kind < kClasses; ++kind)
        for (int slot = 0; slot < kSlots; ++slot)
            std::copy_n(scan.counts[kind][slot].begin(), 257, counts[kind][slot].begin());
    // Computed tables give most symbols with their extra bits fewer than 8 bits.
    std::string out = rebuilt(jpeg, *file, counts, scan.symbols.size(), [&](BitWriter& writer, const auto& encoding) {
        ExtraBitsReader extra(scan.extra);
        const std::uint8_t* symbol = scan.symbols.data();
        const std::uint8_t* const end = symbol + scan.symbols.size();
        const bool walked = for_each_block(layout, [&](const Component& c) {
            const EncodingTable& dc = encoding[0][c.dc_slot];
            const EncodingTable& ac = encoding[1][c.ac_slot];
            // Running out of symbols in mid-block fails, as do symbols left over once every block
            // is written.
            if (symbol == end) return false;
            const int size = *symbol++;
            if (size > 15) return false;
            writer.put(dc.code[size] << size | extra.take(size), dc.length[size] + size);
            for (int k = 1; k < 64;) {
                if (symbol == end) return false;
                const int s = *symbol++;
                const int run = s >> 4, bits = s & 15;
                writer.put(ac.code[s] << bits | extra.take(bits), ac.length[s] + bits);
                if (bits == 0 && run != 15) break;  // the end of the block
                k += run + 1;
            }
            return true;
        });
        return walked && symbol == end;
    });
    if (out.empty()) return not_ours();
    return out;
}

}  // namespace zantrel::pdf
